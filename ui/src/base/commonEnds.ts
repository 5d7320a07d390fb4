// How much two texts share at their start and at their end: what an edit between them leaves
// as it was. Used to hand the editor (Format) and the session store (a long tab's typing) only
// the part that changed.

const isHighSurrogate = (c: number) => c >= 0xd800 && c <= 0xdbff;
const isLowSurrogate = (c: number) => c >= 0xdc00 && c <= 0xdfff;
// Compared a block at a time first: comparing two equal substrings is far quicker than
// comparing the same code units one by one.
const BLOCK = 4096;

export interface CommonEnds {
  /** Code units both texts start with. */
  head: number;
  /** Code units both texts end with, after the head (the two never overlap). */
  tail: number;
}

/** The common start and end of `a` and `b`; a surrogate pair is never split between kept and changed parts. */
export function commonEnds(a: string, b: string): CommonEnds {
  const shortest = Math.min(a.length, b.length);
  let head = 0;
  while (head + BLOCK <= shortest && a.substring(head, head + BLOCK) === b.substring(head, head + BLOCK)) head += BLOCK;
  while (head < shortest && a.charCodeAt(head) === b.charCodeAt(head)) head++;
  if (head > 0 && isHighSurrogate(a.charCodeAt(head - 1))) head--;
  const room = shortest - head;
  let tail = 0;
  while (tail + BLOCK <= room && a.substring(a.length - tail - BLOCK, a.length - tail) === b.substring(b.length - tail - BLOCK, b.length - tail)) tail += BLOCK;
  while (tail < room && a.charCodeAt(a.length - tail - 1) === b.charCodeAt(b.length - tail - 1)) tail++;
  if (tail > 0 && isLowSurrogate(a.charCodeAt(a.length - tail))) tail--;
  return { head, tail };
}
