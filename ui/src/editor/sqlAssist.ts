// The SQL assistance that needs the editor's API as it loads, or that only the editor
// starts: the completion providers (schema items and snippets), the semantic highlighter
// and go to definition (Ctrl+click, the editor's menu). Part of the editor's chunk;
// startEditor installs it before the editor is created, so the editor's own set-up finds
// the schema provider and the first bound tab is highlighted.
import { editorHooks } from "./editorHooks";
import { registerSchemaCompletion, registerSnippetCompletion } from "./completionProvider";
import { installSemanticHighlighting } from "./semanticPage";
import { goToDefinition } from "./goToDefinition";

export function installSqlAssist(): void {
  registerSnippetCompletion();
  editorHooks.registerSchemaCompletion = registerSchemaCompletion;
  editorHooks.goToDefinition = (position) => void goToDefinition(position);
  installSemanticHighlighting();
}
