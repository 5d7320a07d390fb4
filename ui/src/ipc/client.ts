import { invoke, invokeExact } from './bridge';
import { parseExecReply } from './execReply';
import { shapeExecOutcome, type ExecOutcome, type QueryResult, type RawQueryResult } from './execOutcome';
import type {
  ConnectionInfo,
  DirEntry,
  SaveConnectionRequest,
  SaveSnippetRequest,
  SchemaTable,
  Snippet,
} from './records';

/**
 * The page's one client of the core's commands. Each method builds the
 * argument object with the exact keys the core reads; rejections pass
 * through unchanged as plain texts.
 */
export const ipcClient = {
  listConnections: (): Promise<ConnectionInfo[]> => invoke('list_connections'),
  saveConnection: (req: SaveConnectionRequest): Promise<ConnectionInfo> => invoke('save_connection', { req }),
  deleteConnection: (id: string): Promise<null> => invoke('delete_connection', { id }),
  testConnectionParams: (req: SaveConnectionRequest): Promise<null> => invoke('test_connection_params', { req }),
  openConnection: (id: string): Promise<SchemaTable[]> => invoke('open_connection', { id }),
  closeConnection: (id: string): Promise<null> => invoke('close_connection', { id }),
  /** Normalised result sets; an `ExecError` (with the partial results) when the run reports an error. */
  executeQuery: async (id: string, sql: string): Promise<QueryResult[]> =>
    shapeExecOutcome(await invokeExact<ExecOutcome>('execute_query', { id, sql }, parseExecReply)),
  cancelQuery: (id: string): Promise<null> => invoke('cancel_query', { id }),
  /** The bare reply: `messages` is not normalised here. */
  executeQueryRaw: (id: string, sql: string): Promise<RawQueryResult[]> => invokeExact('execute_query_raw', { id, sql }),
  refreshSchema: (id: string): Promise<SchemaTable[]> => invoke('refresh_schema', { id }),
  listSnippets: (): Promise<Snippet[]> => invoke('list_snippets'),
  saveSnippet: (req: SaveSnippetRequest): Promise<Snippet> => invoke('save_snippet', { req }),
  deleteSnippet: (id: string): Promise<null> => invoke('delete_snippet', { id }),
  readTextFile: (path: string): Promise<string> => invoke('read_text_file', { path }),
  writeTextFile: (path: string, content: string): Promise<null> => invoke('write_text_file', { path, content }),
  /** The file's text and its stamp (size, time and hash of what was read). */
  openTextFile: (path: string): Promise<{ text: string; stamp: string }> => invoke('open_text_file', { path }),
  /**
   * Writes only when the file still has the stamp `expect` (empty: whatever it holds). When it
   * changed, nothing is written and `stamp` is the file's stamp now (null: the file is gone).
   */
  saveTextFile: (path: string, content: string, expect: string): Promise<{ written: boolean; stamp: string | null }> =>
    invoke('save_text_file', { path, content, expect }),
  listDir: (path: string): Promise<DirEntry[]> => invoke('list_dir', { path }),
};

export type IpcClient = typeof ipcClient;
