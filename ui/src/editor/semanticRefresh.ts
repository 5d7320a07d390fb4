// The first chunk's handle on semantic highlighting. The highlighter itself needs the editor
// (its ranges, the grammars' reserved words), so it arrives with the editor's chunk
// (semanticPage.ts) and takes these two entries over; until then there is no editor to
// decorate and both do nothing. Looked up at call time, so callers never wait for it.
export const semanticRefresh: {
  schedule: () => void;
  clear: () => void;
} = {
  schedule: () => {},
  clear: () => {},
};

export function scheduleSemanticRefresh(): void {
  semanticRefresh.schedule();
}

export function clearSemanticHighlighting(): void {
  semanticRefresh.clear();
}
