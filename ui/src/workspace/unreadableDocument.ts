// A document of ours that could not be read (broken, or written by a newer version) is never
// written over unseen: its store keeps its writes back until the document was read or put
// aside, and tells the user once per page life. The history and the editor state share this.
import { showToast } from "../base/toast";

export class UnreadableDocument {
  private told = false;
  /** False while writing would replace a document that could not be read. */
  writable = true;

  /** Holds writes back and shows `text` (only the first time). */
  refuse(text: string): void {
    this.writable = false;
    this.tellOnce(text);
  }

  /** Shows `text` unless this document's failure was already shown. */
  tellOnce(text: string): void {
    if (this.told) return;
    this.told = true;
    try {
      showToast(text);
    } catch {
      // A page without its toast still keeps its documents.
    }
  }
}
