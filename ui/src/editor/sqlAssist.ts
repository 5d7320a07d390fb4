// The SQL assistance that needs the editor's API as it loads: the completion providers
// (schema items and snippets) and the semantic highlighter. Part of the editor's chunk;
// startEditor installs it before the editor is created, so the editor's own set-up finds
// the schema provider and the first bound tab is highlighted.
import { editorHooks } from "./editorHooks";
import { registerSchemaCompletion, registerSnippetCompletion } from "./completionProvider";
import { installSemanticHighlighting } from "./semanticPage";

export function installSqlAssist(): void {
  registerSnippetCompletion();
  editorHooks.registerSchemaCompletion = registerSchemaCompletion;
  installSemanticHighlighting();
}
