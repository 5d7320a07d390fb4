// Reading and writing the two layout records. No DOM here.

import {
  normaliseResultsPaneState,
  normaliseSidebarState,
  RESULTS_PANE_KEY,
  SIDEBAR_KEY,
  type ResultsPaneState,
  type SidebarState,
} from './layoutModel';
import { readStoredJson, writeStoredJson } from './storage';

export function loadSidebarState(): SidebarState {
  return normaliseSidebarState(readStoredJson(SIDEBAR_KEY));
}

export function saveSidebarState(state: SidebarState): void {
  writeStoredJson(SIDEBAR_KEY, normaliseSidebarState(state));
}

export function loadResultsPaneState(): ResultsPaneState {
  return normaliseResultsPaneState(readStoredJson(RESULTS_PANE_KEY));
}

export function saveResultsPaneState(state: ResultsPaneState): void {
  writeStoredJson(RESULTS_PANE_KEY, normaliseResultsPaneState(state));
}
