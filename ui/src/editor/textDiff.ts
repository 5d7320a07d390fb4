// The part of a text an edit really changes. Format hands the editor only that part: the lines
// before and after it keep their tokens, decorations and markers, and a re-Format of a script
// with one statement changed is an edit of that statement.
import { commonEnds } from "../base/commonEnds";

export interface ChangedSpan {
  /** Offset in the old text where the change starts. */
  start: number;
  /** Offset in the old text where it ends (exclusive). */
  end: number;
  /** What replaces old[start, end). */
  text: string;
}

/** The shortest span of `before` to replace with a piece of `after` (common head and tail kept). */
export function changedSpan(before: string, after: string): ChangedSpan {
  const { head, tail } = commonEnds(before, after);
  return { start: head, end: before.length - tail, text: after.slice(head, after.length - tail) };
}
