import { describe, expect, it } from 'vitest';
import { isTextField } from '../src/base/dom';

describe('isTextField', () => {
  it.each([
    [{ tagName: 'INPUT' }, true],
    [{ tagName: 'textarea' }, true],
    [{ tagName: 'SELECT' }, true],
    [{ tagName: 'DIV', isContentEditable: true }, true],
    [{ tagName: 'DIV', isContentEditable: false }, false],
    [{ tagName: 'BUTTON' }, false],
    [{ tagName: 'BODY' }, false],
    [null, false],
    [{}, false],
  ])('%j → %s', (target, expected) => {
    expect(isTextField(target as unknown as EventTarget)).toBe(expected);
  });
});
