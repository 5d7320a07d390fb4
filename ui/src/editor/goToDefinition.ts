// Go to definition: the identifier at a position, looked up in the active
// tab's database, shown in a read-only definition tab.
import { page } from "../state";
import { ipcClient } from "../ipc/client";
import { setStatusRight, statusRightBase } from "../base/status";
import type { monaco } from "./monaco";
import { definitionLookupsFor } from "./definitionLookups";
import { identifierAt, splitDottedName, unquoteIdentifier } from "./sqlIdentifiers";

export const NEEDS_CONNECTION_TEXT = "Go to definition needs a connection";
export const NO_IDENTIFIER_TEXT = "No identifier at cursor";

export async function goToDefinition(position?: monaco.IPosition): Promise<void> {
  const tab = page.tabManager?.active();
  const editor = page.editorInstance;
  if (!tab || !editor) return;
  const conn = tab.connection;
  if (!conn) {
    setStatusRight(NEEDS_CONNECTION_TEXT);
    return;
  }
  const pos = position ?? editor.getPosition();
  if (!pos) return;
  const found = identifierAt(tab.model.getLineContent(pos.lineNumber), pos.column);
  if (!found) {
    setStatusRight(NO_IDENTIFIER_TEXT);
    return;
  }
  const parts = splitDottedName(found.name).map((p) => unquoteIdentifier(p, conn.kind));
  const display = parts.join(".");
  setStatusRight(`Looking up ${display}…`);
  for (const lookup of definitionLookupsFor(conn.kind, parts)) {
    let text: string | null;
    try {
      text = lookup.extract(await ipcClient.executeQuery(conn.id, lookup.sql));
    } catch {
      // The object kind does not exist, no rights, or an error in the batch: try the next lookup.
      continue;
    }
    if (text) {
      page.tabManager.openDefinitionTab(
        display,
        `-- Definition of ${display} (${lookup.label})\n\n${text}\n`,
        conn.kind,
      );
      setStatusRight(statusRightBase());
      return;
    }
  }
  setStatusRight(`No definition found for ${display}`);
}
