export { invoke, BRIDGE_MISSING_TEXT, type CommandArgs } from './bridge';
export { ipcClient, type IpcClient } from './client';
export { ExecError, normaliseResult, shapeExecOutcome, type QueryResult, type RawQueryResult, type ExecOutcome, type CellValue } from './execOutcome';
export { rejectionText, failureMessage, failureText, actionFailedText } from './rejectionText';
export { openDialog, saveDialog, type OpenDialogOptions, type SaveDialogOptions, type DialogFilter } from './dialogs';
export * from './records';
export { connectionSummary, connectionStatusText, shortAddress } from './connectionAddress';
