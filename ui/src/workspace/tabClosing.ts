// Closing a tab through its close button, a double click or Ctrl+W: a tab whose text would be
// lost asks first (closeQuestion); Save closes it only once the save went through.
import { page } from "../state";
import { choiceDialog } from "../base/choiceDialog";
import { closeQuestion } from "./closeQuestion";
import { saveTab } from "./fileActions";

/** Closes the tab, asking first when that would lose text; answers whether it closed. */
export async function closeTabAsking(tabId: string): Promise<boolean> {
  const manager = page.tabManager;
  const tab = manager.all().find((t) => t.id === tabId);
  if (!tab) return false;
  const question = closeQuestion({
    filePath: tab.filePath,
    dirty: tab.dirty,
    readOnly: tab.readOnly,
    title: manager.titleOf(tab.id),
    text: () => tab.model.getValue(),
  });
  if (question) {
    // The user sees the text the question is about.
    if (manager.activeId !== tab.id) manager.focusTab(tab.id);
    const answer = await choiceDialog(question.question, question.choices, "cancel");
    if (answer === "cancel") return false;
    if (answer === "save" && !((await saveTab(tab)) && !tab.dirty)) return false;
  }
  if (!manager.all().some((t) => t.id === tabId)) return false;
  manager.closeTab(tabId);
  return true;
}
