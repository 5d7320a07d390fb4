import { describe, expect, it } from "vitest";
import { closeQuestion, type ClosingTab } from "../src/workspace/closeQuestion";
import { toWellFormed } from "../src/workspace/wellFormed";

const tab = (fields: Partial<ClosingTab> & { body?: string }): ClosingTab => ({
  filePath: null,
  dirty: true,
  readOnly: false,
  title: "Scratch",
  text: () => fields.body ?? "SELECT 1;",
  ...fields,
});

describe("closing a tab asks when text would be lost", () => {
  it.each([
    ["a file tab with unsaved edits", tab({ filePath: "/w/report.sql" }), "Save the changes to report.sql before closing?", ["save", "discard", "cancel"]],
    ["a scratch tab with text", tab({}), "Close Scratch? Its text has not been saved and will be lost.", ["close", "cancel"]],
    ["a connection's tab with text", tab({ title: "Sales (2)" }), "Close Sales (2)? Its text has not been saved and will be lost.", ["close", "cancel"]],
  ])("%s", (_n, t, question, answers) => {
    const q = closeQuestion(t)!;
    expect(q.question).toBe(question);
    expect(q.choices.map((c) => c.value)).toEqual(answers);
  });

  it.each([
    ["a clean file tab", tab({ filePath: "/w/a.sql", dirty: false })],
    ["an edited scratch tab left blank", tab({ body: " \n\t" })],
    ["a definition tab", tab({ readOnly: true })],
    ["a scratch tab never edited", tab({ dirty: false })],
  ])("%s closes at once", (_n, t) => {
    expect(closeQuestion(t)).toBeNull();
  });
});

describe("texts sent to the core", () => {
  it.each([
    ["a lone high surrogate", "a\ud83db", "a\uFFFDb", 1],
    ["a lone low surrogate at the end", "ab\ude00", "ab\uFFFD", 1],
    ["reversed halves", "\ude00\ud83d", "\uFFFD\uFFFD", 2],
    ["a real pair stays", "x😀y", "x😀y", 0],
  ])("%s", (_n, text, expected, replaced) => {
    expect(toWellFormed(text)).toEqual({ text: expected, replaced });
  });
});
