// Pure text rules for failures that cross the command bridge. No DOM here.

/**
 * The bridge promises the page one plain text per rejection. A shim or
 * transport that hands over something else (an Error, an object with a
 * message, a bare value) is brought to that one text here, so callers never
 * see "[object Object]".
 */
export function rejectionText(reason: unknown): string {
  if (typeof reason === 'string') return reason;
  if (reason instanceof Error) return reason.message;
  if (reason && typeof reason === 'object') {
    const message = (reason as { message?: unknown }).message;
    if (typeof message === 'string') return message;
    try {
      return JSON.stringify(reason) ?? String(reason);
    } catch {
      return String(reason);
    }
  }
  return String(reason);
}

/**
 * The failure message: a command failure's text, or a failure object's
 * message; anything else (a bare value, an object without a message) is
 * brought to one readable text the way a rejection is, never "[object Object]".
 */
export function failureMessage(failure: unknown): string {
  return rejectionText(failure);
}

/**
 * The failure text shown to the user: a command failure is its text; a
 * failure object is "Error: " followed by its message.
 */
export function failureText(failure: unknown): string {
  if (typeof failure === 'string') return failure;
  return 'Error: ' + failureMessage(failure);
}

/** A toast or inline error line: an action word, " failed: " and the failure text. */
export function actionFailedText(action: string, failure: unknown): string {
  return action + ' failed: ' + failureText(failure);
}
