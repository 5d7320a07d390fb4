import { afterEach, describe, expect, it } from 'vitest';
import { ipcClient } from '../src/ipc/client';
import { BRIDGE_MISSING_TEXT } from '../src/ipc/bridge';
import { ExecError, shapeExecOutcome } from '../src/ipc/execOutcome';
import { actionFailedText, failureMessage, failureText, rejectionText } from '../src/ipc/rejectionText';
import { isCancelledError } from '../src/results/runTracking';

// The page's bridge primitive is the shell's; here a recording stand-in on `window`.
type Call = { cmd: string; args: unknown };
function installBridge(reply: (cmd: string, args: Record<string, unknown>) => Promise<unknown>): Call[] {
  const calls: Call[] = [];
  (globalThis as unknown as { window: unknown }).window = {
    __dunmarrow: {
      invoke: (cmd: string, args: Record<string, unknown> = {}) => {
        calls.push({ cmd, args });
        return reply(cmd, args);
      },
    },
  };
  return calls;
}

afterEach(() => {
  delete (globalThis as unknown as { window?: unknown }).window;
});

const set = (messages: unknown) => ({ columns: ['a'], rows: [[1]], duration_ms: 3, rows_affected: null, messages });

describe('executeQuery shaping', () => {
  it('gives an empty list for an empty outcome', () => {
    expect(shapeExecOutcome({ results: [], error: null })).toEqual([]);
  });

  it('fails with an ExecError that keeps both result sets, each with messages', () => {
    let caught: unknown;
    try {
      shapeExecOutcome({ results: [set(null), set(['hi'])] as never, error: 'boom at line 2' });
    } catch (e) {
      caught = e;
    }
    expect(caught).toBeInstanceOf(ExecError);
    expect(caught).toBeInstanceOf(Error);
    const err = caught as ExecError;
    expect(err.message).toBe('boom at line 2');
    expect(err.results.map((r) => r.messages)).toEqual([[], ['hi']]);
    expect(failureText(err)).toBe('Error: boom at line 2');
  });

  it('normalises messages for executeQuery but not for executeQueryRaw', async () => {
    installBridge(async (cmd) => (cmd === 'execute_query' ? { results: [set(null)], error: null } : [set(null)]));
    expect((await ipcClient.executeQuery('c1', 'SELECT 1'))[0]!.messages).toEqual([]);
    expect((await ipcClient.executeQueryRaw('c1', 'SELECT 1'))[0]!.messages).toBeNull();
  });

  it('passes a rejected call on as the plain text, not as an ExecError', async () => {
    installBridge(() => Promise.reject('cancelled: query cancelled by user'));
    await expect(ipcClient.executeQuery('c1', 'SELECT 1')).rejects.toBe('cancelled: query cancelled by user');
  });
});

describe('argument objects', () => {
  it('sends the exact keys each command reads', async () => {
    const calls = installBridge(async () => null);
    await ipcClient.listConnections();
    await ipcClient.saveConnection({ name: 'n' } as never);
    await ipcClient.deleteConnection('d');
    await ipcClient.openConnection('o');
    await ipcClient.cancelQuery('q');
    await ipcClient.writeTextFile('/tmp/a.sql', 'SELECT 1');
    await ipcClient.listDir('/tmp');
    await ipcClient.deleteSnippet('s');
    expect(calls).toEqual([
      { cmd: 'list_connections', args: {} },
      { cmd: 'save_connection', args: { req: { name: 'n' } } },
      { cmd: 'delete_connection', args: { id: 'd' } },
      { cmd: 'open_connection', args: { id: 'o' } },
      { cmd: 'cancel_query', args: { id: 'q' } },
      { cmd: 'write_text_file', args: { path: '/tmp/a.sql', content: 'SELECT 1' } },
      { cmd: 'list_dir', args: { path: '/tmp' } },
      { cmd: 'delete_snippet', args: { id: 's' } },
    ]);
  });

  it('rejects with one text when the page runs without the desktop shell', async () => {
    await expect(ipcClient.listConnections()).rejects.toBe(BRIDGE_MISSING_TEXT);
  });

  it('turns whatever a transport rejects with into one text', async () => {
    installBridge(() => Promise.reject(new Error('Command nope not found')));
    await expect(ipcClient.listSnippets()).rejects.toBe('Command nope not found');
  });
});

describe('failure texts', () => {
  // One rule for every caller: a command failure is its text, a failure object its message,
  // and anything else one readable text (the same as a rejection's), with "Error: " before
  // everything that is not a command failure.
  it.each([
    ['a command failure is its text', 'connection lost', 'connection lost', 'connection lost'],
    ['a cancelled run keeps its prefix', 'cancelled: query cancelled by user', 'cancelled: query cancelled by user', 'cancelled: query cancelled by user'],
    ['a failure object is "Error: " and its message', new Error('bad'), 'bad', 'Error: bad'],
    ['a run failure keeps its whole message', new Error('Statement 2 of 2 failed: x'), 'Statement 2 of 2 failed: x', 'Error: Statement 2 of 2 failed: x'],
    ['an object with a message', { message: 'odd' }, 'odd', 'Error: odd'],
    ['an object without a message is its JSON', { code: 1 }, '{"code":1}', 'Error: {"code":1}'],
    ['a message that is not text is not taken', { message: 5 }, '{"message":5}', 'Error: {"message":5}'],
    ['a number', 42, '42', 'Error: 42'],
    ['nothing at all', undefined, 'undefined', 'Error: undefined'],
    ['null', null, 'null', 'Error: null'],
  ])('%s', (_name, failure, message, text) => {
    expect(failureMessage(failure)).toBe(message);
    expect(failureText(failure)).toBe(text);
    expect(isCancelledError(failure)).toBe(message.startsWith('cancelled:'));
  });

  it('builds toast lines with the action word', () => {
    expect(actionFailedText('Save', 'disk full')).toBe('Save failed: disk full');
  });

  it('never yields "[object Object]" for a rejection', () => {
    expect(rejectionText({ code: 1 })).toBe('{"code":1}');
    expect(rejectionText(undefined)).toBe('undefined');
    expect(rejectionText(7)).toBe('7');
  });
});
