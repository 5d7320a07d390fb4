// Formats off the page's main thread, so the window keeps painting while a long script is
// formatted. One request in, one outcome out, matched by id.
import type { DbKind } from "../ipc/records";
import { formatChecked } from "./formatChecked";

interface FormatRequest {
  id: number;
  text: string;
  engine: DbKind | null;
}

self.onmessage = (event: MessageEvent<FormatRequest>) => {
  const { id, text, engine } = event.data;
  (self as unknown as Worker).postMessage({ id, outcome: formatChecked(text, engine) });
};
