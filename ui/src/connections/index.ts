// The connections area: the sidebar list, the connection dialog, the
// connect flow, the "+ New" menu and the scratch tab's picker.
export { openConnectionDialog } from "./connectionDialog";
export {
  renderConnectionList,
  reloadConnectionList,
  wireConnectionMenu,
  connectionMenuItems,
  editConnection,
  duplicateConnection,
  removeConnection,
  connectAndOpenTab,
  connectInNewTab,
  openNewTabMenu,
  updateConnectionPicker,
  applyPickedConnection,
  type ConnectionMenuActions,
} from "./connectionList";
export { CONNECTION_COLORS, normalizeColor, tabColor } from "../base/colors";
export { KIND_LABELS, DEFAULT_PORTS, DEFAULT_CLIENT_ID, fieldVisibility, passwordRequiredForNew } from "./formRules";
