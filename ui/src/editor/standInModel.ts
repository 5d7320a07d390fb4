// What a tab holds as its text model before the editor's chunk has arrived: the text and its
// language, with the few model calls the page makes meanwhile (read, replace, watch, dispose).
// When the editor arrives every tab's stand-in is replaced by a real model with the same text
// and language (TabManager.adoptEditorModels); nothing typed meanwhile is lost.
import type { monaco } from "./monaco";

type TextModel = monaco.editor.ITextModel;
type Listener = (e: monaco.editor.IModelContentChangedEvent) => void;

export class StandInModel {
  private listeners = new Set<Listener>();
  private disposed = false;
  private version = 1;

  constructor(
    private text: string,
    private language: string,
  ) {}

  getValue(): string {
    return this.text;
  }

  getValueLength(): number {
    return this.text.length;
  }

  getLineCount(): number {
    return this.text.split("\n").length;
  }

  getVersionId(): number {
    return this.version;
  }

  getLanguageId(): string {
    return this.language;
  }

  setLanguage(language: string): void {
    this.language = language;
  }

  setValue(text: string): void {
    if (text === this.text) return;
    this.text = text;
    this.version += 1;
    const event = { changes: [], eol: "\n", versionId: this.version, isUndoing: false, isRedoing: false, isFlush: true, isEolChange: false } as unknown as monaco.editor.IModelContentChangedEvent;
    for (const l of [...this.listeners]) l(event);
  }

  onDidChangeContent(listener: Listener): monaco.IDisposable {
    this.listeners.add(listener);
    return { dispose: () => void this.listeners.delete(listener) };
  }

  isDisposed(): boolean {
    return this.disposed;
  }

  dispose(): void {
    this.disposed = true;
    this.listeners.clear();
  }
}

export function isStandIn(model: TextModel): boolean {
  return (model as unknown) instanceof StandInModel;
}

/** A stand-in, typed as the model it stands for (only the calls above may be made on it). */
export function standInModel(text: string, language: string): TextModel {
  return new StandInModel(text, language) as unknown as TextModel;
}
