export { invoke, invokeExact, BRIDGE_MISSING_TEXT, NOT_JSON_TEXT, type CommandArgs } from './bridge';
export { ExactNumber, isExactNumber, isNumberValue, approxNumber, numberText, parseExactJson, exactJsonText } from './exactJson';
export { ipcClient, type IpcClient } from './client';
export { arrayRows, headRows, isResultRows, pickRows, sliceRows, type ResultRows } from './resultRows';
export { ExecError, normaliseResult, shapeExecOutcome, type QueryResult, type RawQueryResult, type ExecOutcome, type CellValue } from './execOutcome';
export { rejectionText, failureMessage, failureText, actionFailedText } from './rejectionText';
export { openDialog, saveDialog, type OpenDialogOptions, type SaveDialogOptions, type DialogFilter } from './dialogs';
export * from './records';
export { connectionSummary, connectionStatusText, shortAddress } from './connectionAddress';
