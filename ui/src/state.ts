// Page-wide interface state shared by several page subsystems, declared in
// one place. Each variable has exactly one owner, which alone assigns it:
//   editorInstance                          — the editor module
//   resultSets, activeResultIndex, runErrorText, lastRunSql,
//   resultFilterText, resultFilterInput     — the results view (the shell's
//                                             tab-switch handler clears them
//                                             when no tab is left)
//   tabManager                              — the editor module's tab manager (created at boot)
//   dirtyListener                           — the boot's tab-switch handler (app/tabWiring)
//   fileExplorer                            — the workspace (created by buildDomShell)
//   sidebarState                            — the boot's layout (app/layout)
//   connectionCache                         — the connections module
//   snippetCache                            — the workspace's snippet list (replaced
//                                             whole by reloadSnippets; the editor's
//                                             snippet completion reads it)
// Other modules read and write them as `page.<name>` (module bindings
// cannot be assigned by importers, hence one shared object). This record
// sits below the areas: it names their objects by type only and loads no
// area module.

import type { IDisposable } from 'monaco-editor';
import type { ConnectionInfo, QueryResult, Snippet } from './ipc';
import type { Editor, TabManager } from './editor';
import type { FileExplorer } from './workspace';
import { loadSidebarState } from './base/layoutStore';
import type { SidebarState } from './base/layoutModel';

export interface PageState {
  editorInstance: Editor | null;
  resultSets: QueryResult[];
  activeResultIndex: number;
  runErrorText: string | null;
  lastRunSql: string;
  resultFilterText: string;
  resultFilterInput: HTMLInputElement | null;
  /** Set at boot before anything else reads it. */
  tabManager: TabManager;
  dirtyListener: IDisposable | null;
  /** Set by buildDomShell before anything else reads it. */
  fileExplorer: FileExplorer;
  sidebarState: SidebarState;
  connectionCache: ConnectionInfo[];
  snippetCache: Snippet[];
}

export const page: PageState = {
  editorInstance: null,
  resultSets: [],
  activeResultIndex: 0,
  runErrorText: null,
  lastRunSql: '',
  resultFilterText: '',
  resultFilterInput: null,
  tabManager: null as unknown as TabManager,
  dirtyListener: null,
  fileExplorer: null as unknown as FileExplorer,
  sidebarState: loadSidebarState(),
  connectionCache: [],
  snippetCache: [],
};
