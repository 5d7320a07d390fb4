// Counts in the page's texts: locale digit grouping, and the word agreeing with the number.

/** "1 table", "2 tables", "1,024 tables"; `many` for words whose plural is not word + "s". */
export function countText(n: number, one: string, many = one + 's'): string {
  return `${n.toLocaleString()} ${n === 1 ? one : many}`;
}
