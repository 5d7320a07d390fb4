// The schema button: read the active tab's schema again and hand it on.
import { page } from "../state";
import { ipcClient } from "../ipc/client";
import { rejectionText } from "../ipc/rejectionText";
import { showToast } from "../base/toast";
import { setStatus } from "../base/status";
import { scheduleSemanticRefresh } from "./semanticRefresh";
import { countText } from "../base/counts";
import { connectionStatusText } from "../ipc/connectionAddress";

export const NO_CONNECTION_TEXT = "No connection on this tab — pick one in the toolbar first";

export async function refreshActiveSchema(): Promise<void> {
  const tab = page.tabManager?.active();
  if (!tab) return;
  const c = tab.connection;
  if (!c) {
    showToast(NO_CONNECTION_TEXT);
    return;
  }
  let list;
  try {
    list = await ipcClient.refreshSchema(c.id);
  } catch (err) {
    showToast("Schema refresh failed: " + rejectionText(err));
    return;
  }
  const n = list.length;
  page.tabManager.updateSchema(tab.id, list);
  page.tabManager.refreshRoutines(tab.id);
  scheduleSemanticRefresh();
  setStatus(connectionStatusText(c), countText(n, "table"));
  showToast(`Schema refreshed — ${countText(n, "table")}`);
}
