import { describe, expect, it } from "vitest";
import { normalizeColor, tabColor } from "../src/base/colors";
import {
  DEFAULT_CLIENT_ID,
  afterKindChange,
  buildSaveRequest,
  fieldVisibility,
  hostPlaceholder,
  initialFormValues,
  isEditMode,
  passwordRequiredForNew,
  saveBlocker,
} from "../src/connections/formRules";
import { deletedToast, duplicateRequest, rowTooltip, connectionSummary, shortAddress, tabStatusText, pickerOptionText } from "../src/connections/connectionTexts";
import type { ConnectionInfo } from "../src/connections/types";
import { countText } from "../src/base/counts";

const pg: ConnectionInfo = {
  id: "id-1", name: "Sales", kind: "postgres", host: "db.local", port: 5433, database: "sales", username: "ann",
  encrypt: false, authMethod: "sql", tenantId: "common", clientId: DEFAULT_CLIENT_ID, filePath: null, color: "#3e63dd",
};
const lite: ConnectionInfo = { ...pg, id: "id-2", name: "Demo", kind: "sqlite", host: "", port: 0, database: "", username: "", filePath: "/tmp/demo.sqlite", color: null };

describe("colours", () => {
  it.each([
    ["#ABC", "#aabbcc"],
    ["e5484d", "#e5484d"],
    [" #E5484D ", "#e5484d"],
    ["None", null],
    ["null", null],
    ["", null],
    ["#abcd", null],
    ["#ggg", null],
    [null, null],
    [undefined, null],
  ])("normalizeColor(%j) = %j", (input, out) => expect(normalizeColor(input)).toBe(out));

  it("colours a tab by its connection", () => {
    expect(tabColor({ connection: { color: "ABC" } })).toBe("#aabbcc");
    expect(tabColor({ connection: null })).toBeNull();
  });
});

describe("form rules", () => {
  it("starts a new form as SQL Server with its defaults", () => {
    expect(initialFormValues(null)).toMatchObject({
      kind: "sqlserver", port: "1433", database: "", authMethod: "sql", tenantId: "common", clientId: DEFAULT_CLIENT_ID, encrypt: false, color: null, password: "",
    });
  });

  it("fills from a given connection, leaving a zero port empty and the password blank", () => {
    expect(initialFormValues(pg)).toMatchObject({ kind: "postgres", port: "5433", database: "sales", password: "" });
    expect(initialFormValues(lite)).toMatchObject({ port: "", filePath: "/tmp/demo.sqlite" });
    expect(initialFormValues({ ...pg, tenantId: "", clientId: "" })).toMatchObject({ tenantId: "common", clientId: DEFAULT_CLIENT_ID });
  });

  it("changes port and database with the type unless typed", () => {
    expect(afterKindChange("postgres", "1433", false, "")).toEqual({ port: "5432", database: "postgres" });
    expect(afterKindChange("postgres", "7000", true, "")).toEqual({ port: "7000", database: "postgres" });
    expect(afterKindChange("mysql", "5432", false, "mine")).toEqual({ port: "3306", database: "mine" });
    expect(afterKindChange("sqlite", "5432", false, "postgres")).toEqual({ port: "0", database: "postgres" });
  });

  it("shows only the file for SQLite and encrypt only for SQL Server", () => {
    expect(fieldVisibility("sqlite")).toEqual({ host: false, port: false, database: false, username: false, password: false, encrypt: false, filePath: true });
    expect(fieldVisibility("sqlserver").encrypt).toBe(true);
    expect(fieldVisibility("mysql")).toMatchObject({ encrypt: false, host: true, filePath: false });
  });

  it("builds the request: no port for SQLite, file path only for SQLite, sql method off SQL Server", () => {
    const liteReq = buildSaveRequest({ ...initialFormValues(null), kind: "sqlite", port: "0", name: "D", filePath: "/x.db", authMethod: "aad_interactive" }, null);
    expect(liteReq.port).toBeUndefined();
    expect(liteReq.filePath).toBe("/x.db");
    expect(liteReq.authMethod).toBe("sql");
    expect("id" in liteReq).toBe(false);
    const pgReq = buildSaveRequest({ ...initialFormValues(pg), filePath: "/ignored" }, pg);
    expect(pgReq).toMatchObject({ id: "id-1", port: 5433, filePath: null, password: "", color: "#3e63dd" });
    expect(buildSaveRequest({ ...initialFormValues(null), port: "" }, { ...pg, id: "" }).id).toBe("");
    expect(buildSaveRequest({ ...initialFormValues(null), port: "" }, null).port).toBeUndefined();
  });

  it("needs a password only for new non-SQLite, non-Entra connections", () => {
    expect(passwordRequiredForNew("sqlserver", "aad_interactive")).toBe(false);
    expect(passwordRequiredForNew("sqlite", "sql")).toBe(false);
    expect(passwordRequiredForNew("postgres", "sql")).toBe(true);
    const v = initialFormValues(null);
    expect(saveBlocker(v, false)).toBe("Password is required for a new connection.");
    expect(saveBlocker(v, true)).toBeNull();
    expect(saveBlocker({ ...v, authMethod: "aad_interactive" }, false)).toBeNull();
    expect(saveBlocker({ ...v, kind: "postgres", authMethod: "aad_interactive" }, false)).not.toBeNull();
    expect(isEditMode({ ...pg, id: "  " })).toBe(false);
    expect(isEditMode(pg)).toBe(true);
  });
});

describe("connection texts", () => {
  it("builds the summary, tooltips and short address", () => {
    expect(connectionSummary(pg)).toBe("ann@db.local:5433/sales");
    expect(rowTooltip(pg)).toBe("ann@db.local:5433/sales");
    expect(rowTooltip(lite)).toBe("/tmp/demo.sqlite");
    expect(rowTooltip({ ...lite, filePath: null })).toBe("Demo");
    expect(shortAddress(pg)).toBe("ann@db.local");
  });

  it("shows an SQLite connection's file where a server's address would stand", () => {
    const texts = [connectionSummary, shortAddress, tabStatusText, pickerOptionText].map((f) => f(lite));
    expect(texts).toEqual(["/tmp/demo.sqlite", "demo.sqlite", "/tmp/demo.sqlite", "Demo (demo.sqlite)"]);
    for (const t of texts) expect(t).not.toMatch(/@|:0/);
    expect(tabStatusText(pg)).toBe("ann@db.local/sales");
  });

  it("gives each engine an example host of its own", () => {
    const hosts = (["sqlserver", "postgres", "mysql"] as const).map(hostPlaceholder);
    expect(new Set(hosts).size).toBe(3);
    expect(hosts[0]).toMatch(/database\.windows\.net$/);
    expect(hosts.slice(1).some((h) => h.includes("windows.net"))).toBe(false);
  });

  it("duplicates a SQLite connection without id or password", () => {
    const d = duplicateRequest(lite);
    expect(d).toMatchObject({ name: "Demo (copy)", kind: "sqlite", filePath: "/tmp/demo.sqlite", password: "" });
    expect("id" in d).toBe(false);
  });

  it("counts unbound tabs in the delete toast", () => {
    expect(deletedToast("Sales", 0)).toBe('Connection "Sales" deleted');
    expect(deletedToast("Sales", 1)).toBe('Connection "Sales" deleted (1 tab unbound)');
    expect(deletedToast("Sales", 2)).toBe('Connection "Sales" deleted (2 tabs unbound)');
  });
});

describe("counts", () => {
  it("agree with their numbers", () => {
    expect([0, 1, 2, 1234].map((n) => countText(n, "table"))).toEqual(["0 tables", "1 table", "2 tables", (1234).toLocaleString() + " tables"]);
    expect(countText(1, "operator")).toBe("1 operator");
    expect(countText(3, "index", "indexes")).toBe("3 indexes");
  });
});
