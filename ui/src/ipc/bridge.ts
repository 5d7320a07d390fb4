import { rejectionText } from './rejectionText';
import { parseExactJson } from './exactJson';

/** The primitive the desktop shell injects into the page before any script runs. */
interface BridgePrimitive {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  /** The reply as its JSON text, unparsed. */
  invokeText?(cmd: string, args?: Record<string, unknown>): Promise<string>;
}

declare global {
  interface Window {
    __dunmarrow?: BridgePrimitive;
  }
}

export type CommandArgs = Record<string, unknown>;

/** Shown when the page runs outside the desktop window (for example in a plain browser). */
export const BRIDGE_MISSING_TEXT = 'The command bridge is not available';

/**
 * Sends one named command with its argument object and resolves with the
 * reply's JSON value. Every rejection is one plain text.
 */
export function invoke<T = unknown>(cmd: string, args: CommandArgs = {}): Promise<T> {
  const bridge = typeof window !== 'undefined' ? window.__dunmarrow : undefined;
  if (!bridge || typeof bridge.invoke !== 'function') {
    return Promise.reject(BRIDGE_MISSING_TEXT);
  }
  let pending: Promise<unknown>;
  try {
    pending = bridge.invoke(cmd, args);
  } catch (err) {
    return Promise.reject(rejectionText(err));
  }
  return Promise.resolve(pending).then(
    (value) => value as T,
    (reason: unknown) => Promise.reject(rejectionText(reason)),
  );
}

/** The shim's text for a reply that does not parse. */
export const NOT_JSON_TEXT = 'the core sent a reply that is not JSON';

/**
 * `invoke` for replies whose numbers must keep every digit (result cells): the reply's text is
 * read with `parse` (by default `parseExactJson`). A primitive without the text call gives its
 * parsed reply.
 */
export function invokeExact<T = unknown>(
  cmd: string,
  args: CommandArgs = {},
  parse: (text: string) => unknown = parseExactJson,
): Promise<T> {
  const bridge = typeof window !== 'undefined' ? window.__dunmarrow : undefined;
  if (!bridge || typeof bridge.invokeText !== 'function') return invoke<T>(cmd, args);
  let pending: Promise<string>;
  try {
    pending = bridge.invokeText(cmd, args);
  } catch (err) {
    return Promise.reject(rejectionText(err));
  }
  return Promise.resolve(pending).then(
    (text) => {
      try {
        return parse(text) as T;
      } catch {
        return Promise.reject(NOT_JSON_TEXT);
      }
    },
    (reason: unknown) => Promise.reject(rejectionText(reason)),
  );
}
