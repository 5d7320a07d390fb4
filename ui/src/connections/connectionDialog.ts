// The connection dialog: create, edit or duplicate a saved connection, test
// it, and save it. One static dialog serves every opening; every handler is
// installed on opening and removed when it closes.
import { ipcClient } from "../ipc/client";
import { openDialog } from "../ipc/dialogs";
import { failureText } from "../ipc/rejectionText";
import { byId, makeElement } from "../base/dom";
import { showToast } from "../base/toast";
import type { AuthMethod, ConnectionInfo } from "./types";
import { CONNECTION_COLORS, normalizeColor } from "../base/colors";
import {
  afterKindChange,
  buildSaveRequest,
  fieldVisibility,
  initialFormValues,
  isEditMode,
  isKind,
  hostPlaceholder,
  portPlaceholder,
  saveBlocker,
  type FormValues,
} from "./formRules";
import "./connections.css";

let closeOpenDialog: (() => void) | null = null;

export function openConnectionDialog(conn?: ConnectionInfo | null): Promise<ConnectionInfo | null> {
  closeOpenDialog?.();
  return new Promise((resolve) => {
    const dialog = byId<HTMLDialogElement>("conn-dialog");
    const form = byId<HTMLFormElement>("conn-form");
    const f = {
      title: byId("conn-dialog-title"),
      name: byId<HTMLInputElement>("conn-name"),
      kind: byId<HTMLSelectElement>("conn-kind"),
      port: byId<HTMLInputElement>("conn-port"),
      host: byId<HTMLInputElement>("conn-host"),
      file: byId<HTMLInputElement>("conn-file"),
      db: byId<HTMLInputElement>("conn-db"),
      auth: byId<HTMLSelectElement>("conn-auth"),
      user: byId<HTMLInputElement>("conn-user"),
      pass: byId<HTMLInputElement>("conn-pass"),
      tenant: byId<HTMLInputElement>("conn-tenant"),
      client: byId<HTMLInputElement>("conn-client"),
      encrypt: byId<HTMLInputElement>("conn-encrypt"),
      swatches: byId("conn-color-swatches"),
      error: byId("conn-error"),
      ok: byId("conn-ok"),
      browse: byId<HTMLButtonElement>("conn-browse"),
      test: byId<HTMLButtonElement>("conn-test"),
      cancel: byId<HTMLButtonElement>("conn-cancel"),
      save: byId<HTMLButtonElement>("conn-save"),
    };
    const rows = {
      port: byId("conn-port-row"),
      host: byId("conn-host-row"),
      file: byId("conn-file-row"),
      db: byId("conn-db-row"),
      auth: byId("conn-auth-row"),
      creds: byId("conn-creds-row"),
      pass: byId("conn-pass-cell"),
      aad: byId("conn-aad-row"),
      encrypt: byId("conn-encrypt-row"),
    };

    const editMode = isEditMode(conn);
    const start = initialFormValues(conn);
    // A stored colour outside the palette selects no swatch and is saved back unless another is picked.
    let color: string | null = normalizeColor(conn?.color);
    let portTouched = false;

    f.title.textContent = editMode ? "Edit connection" : "New connection";
    f.name.value = start.name;
    f.kind.value = start.kind;
    f.host.value = start.host;
    f.port.value = start.port;
    f.port.placeholder = portPlaceholder(start.kind);
    f.host.placeholder = hostPlaceholder(start.kind);
    f.db.value = start.database;
    f.user.value = start.username;
    f.pass.value = "";
    f.pass.placeholder = editMode ? "Leave blank to keep the saved password" : "";
    f.auth.value = start.authMethod;
    f.tenant.value = start.tenantId;
    f.client.value = start.clientId;
    f.file.value = start.filePath;
    f.encrypt.checked = start.encrypt;
    f.error.textContent = "";
    f.ok.textContent = "";

    const kindNow = () => (isKind(f.kind.value) ? f.kind.value : "sqlserver");

    const drawSwatches = () => {
      f.swatches.replaceChildren();
      for (const entry of CONNECTION_COLORS) {
        const b = makeElement("button", "color-swatch" + (entry.value === null ? " color-swatch-none" : ""));
        b.type = "button";
        b.title = entry.name;
        b.setAttribute("role", "radio");
        b.setAttribute("aria-label", entry.name);
        const selected = entry.value === color;
        b.setAttribute("aria-checked", String(selected));
        if (selected) b.classList.add("selected");
        if (entry.value) b.style.background = entry.value;
        b.addEventListener("click", () => {
          color = entry.value;
          f.ok.textContent = "";
          drawSwatches();
        });
        f.swatches.appendChild(b);
      }
    };
    drawSwatches();

    const applyVisibility = () => {
      const kind = kindNow();
      const v = fieldVisibility(kind);
      const aad = kind === "sqlserver" && f.auth.value === "aad_interactive";
      rows.host.hidden = !v.host;
      rows.port.hidden = !v.port;
      rows.db.hidden = !v.database;
      rows.creds.hidden = !(v.username || v.password);
      rows.file.hidden = !v.filePath;
      rows.encrypt.hidden = !v.encrypt;
      rows.auth.hidden = kind !== "sqlserver";
      rows.aad.hidden = !aad;
      rows.pass.hidden = aad;
    };

    const values = (): FormValues => ({
      name: f.name.value,
      kind: kindNow(),
      host: f.host.value,
      port: f.port.value,
      database: f.db.value,
      username: f.user.value,
      password: f.pass.value,
      encrypt: f.encrypt.checked,
      authMethod: (f.auth.value === "aad_interactive" ? "aad_interactive" : "sql") as AuthMethod,
      tenantId: f.tenant.value,
      clientId: f.client.value,
      filePath: f.file.value,
      color,
    });
    const request = () => buildSaveRequest(values(), conn);

    const onKind = () => {
      const kind = kindNow();
      const next = afterKindChange(kind, f.port.value, portTouched, f.db.value);
      f.port.value = next.port;
      f.port.placeholder = portPlaceholder(kind);
      f.host.placeholder = hostPlaceholder(kind);
      f.db.value = next.database;
      applyVisibility();
      f.ok.textContent = "";
    };
    const onAuth = () => {
      applyVisibility();
      f.ok.textContent = "";
    };
    const onPortInput = () => {
      portTouched = true;
    };
    const onBrowse = async () => {
      f.error.textContent = "";
      try {
        const picked = await openDialog({ multiple: false, filters: [{ name: "SQLite database", extensions: ["db", "sqlite", "sqlite3"] }] });
        if (typeof picked === "string" && picked !== "") {
          f.file.value = picked;
          f.ok.textContent = "";
        }
      } catch (err) {
        f.error.textContent = `Browse failed: ${failureText(err)}`;
      }
    };
    const onTest = async () => {
      f.error.textContent = "";
      f.ok.textContent = "";
      f.test.disabled = true;
      try {
        await ipcClient.testConnectionParams(request());
        f.ok.textContent = "Connection successful.";
      } catch (err) {
        f.error.textContent = `Test failed: ${failureText(err)}`;
      } finally {
        f.test.disabled = false;
      }
    };
    const onSubmit = async (e: Event) => {
      e.preventDefault();
      f.error.textContent = "";
      const blocked = saveBlocker(values(), editMode);
      if (blocked) {
        f.error.textContent = blocked;
        return;
      }
      f.save.disabled = true;
      const pending = ipcClient.saveConnection(request());
      saving = pending;
      try {
        finish(await pending);
      } catch (err) {
        // Closed meanwhile: the dialog's error line is gone, so the failure is a toast.
        if (done) showToast(`Save failed: ${failureText(err)}`);
        else f.error.textContent = `Save failed: ${failureText(err)}`;
      } finally {
        if (saving === pending) saving = null;
        f.save.disabled = false;
      }
    };
    const onCancel = () => finish(null);
    const onClose = () => finish(null);

    let done = false;
    // The save in flight, if any: closing the dialog (Escape, Cancel, another opening) does
    // not undo it, so the caller still learns of a connection that was saved and reloads.
    let saving: Promise<ConnectionInfo> | null = null;
    function finish(result: ConnectionInfo | null): void {
      if (done) return;
      done = true;
      f.kind.removeEventListener("change", onKind);
      f.auth.removeEventListener("change", onAuth);
      f.port.removeEventListener("input", onPortInput);
      f.browse.removeEventListener("click", onBrowse);
      f.test.removeEventListener("click", onTest);
      f.cancel.removeEventListener("click", onCancel);
      form.removeEventListener("submit", onSubmit);
      dialog.removeEventListener("close", onClose);
      closeOpenDialog = null;
      if (dialog.open) dialog.close();
      if (result === null && saving) {
        saving.then(resolve, () => resolve(null));
        return;
      }
      resolve(result);
    }
    closeOpenDialog = () => finish(null);

    f.kind.addEventListener("change", onKind);
    f.auth.addEventListener("change", onAuth);
    f.port.addEventListener("input", onPortInput);
    f.browse.addEventListener("click", onBrowse);
    f.test.addEventListener("click", onTest);
    f.cancel.addEventListener("click", onCancel);
    form.addEventListener("submit", onSubmit);
    dialog.addEventListener("close", onClose);

    applyVisibility();
    f.test.disabled = false;
    f.save.disabled = false;
    if (!dialog.open) dialog.showModal();
    f.name.focus();
  });
}
