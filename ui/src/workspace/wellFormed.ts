// Texts cross to the core as UTF-8, where a lone UTF-16 surrogate (one half of a pair, which a
// paste can bring) has no form: the core's reader refuses the whole argument object. Such a
// half is sent as U+FFFD instead, and the caller says so.

/** The text with every unpaired surrogate replaced by U+FFFD, and how many were replaced. */
export function toWellFormed(text: string): { text: string; replaced: number } {
  let replaced = 0;
  let out: string[] | null = null;
  let from = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c < 0xd800 || c > 0xdfff) continue;
    if (c <= 0xdbff && i + 1 < text.length) {
      const next = text.charCodeAt(i + 1);
      if (next >= 0xdc00 && next <= 0xdfff) {
        i++;
        continue;
      }
    }
    out ??= [];
    out.push(text.slice(from, i), "\uFFFD");
    from = i + 1;
    replaced++;
  }
  if (out === null) return { text, replaced: 0 };
  out.push(text.slice(from));
  return { text: out.join(""), replaced };
}
