// The lookups that find an object's definition text, per engine, and how
// each lookup's results become that text. Names only ever enter the SQL as
// escaped string literals or, on MySQL, as escaped backquoted names.
import type { DbKind } from "../ipc/records";
import type { QueryResult } from "../ipc/execOutcome";
import { unquoteIdentifier } from "./sqlIdentifiers";

export interface DefinitionLookup {
  sql: string;
  label: string;
  extract: (results: QueryResult[]) => string | null;
}

export function sqlLiteral(value: string): string {
  return "'" + value.replace(/'/g, "''") + "'";
}

function backquoted(name: string): string {
  return "`" + name.replace(/`/g, "``") + "`";
}

function bracketed(name: string): string {
  return "[" + name.replace(/]/g, "]]") + "]";
}

const cellText = (v: unknown) => (v == null ? "" : String(v));

export function firstDefinitionText(results: QueryResult[], separator = "\n"): string | null {
  const first = results[0];
  if (!first || first.rows.length === 0) return null;
  let col = first.columns.findIndex((c) => /^create\s/i.test(c));
  if (col < 0) col = 0;
  const texts = Array.from({ length: first.rows.length }, (_, r) => first.rows.cell(r, col))
    .filter((v) => v != null)
    .map((v) => String(v).trim())
    .filter((t) => t !== "");
  return texts.length === 0 ? null : texts.join(separator);
}

const OVERLOAD_SEPARATOR = "\n-- --------\n";

/**
 * OBJECT_ID's argument. A part that holds ".", "[" or "]" would be cut or
 * misread by OBJECT_ID's own name parsing, so then each part goes in brackets.
 */
export function sqlServerObjectRef(parts: string[]): string {
  const tail = parts.slice(-2);
  const [schema, name] = tail.length === 2 ? tail : ["dbo", tail[0]];
  const special = /[.[\]]/;
  const text = special.test(schema) || special.test(name) ? `${bracketed(schema)}.${bracketed(name)}` : `${schema}.${name}`;
  return `OBJECT_ID(N${sqlLiteral(text)})`;
}

function sqlServerTableBatch(r: string): string {
  return [
    "SELECT c.column_id, c.name, t.name AS type_name, c.max_length, c.precision, c.scale, c.is_nullable, c.is_identity, CAST(ic.seed_value AS NVARCHAR(128)) AS seed_value, CAST(ic.increment_value AS NVARCHAR(128)) AS increment_value, c.is_computed, cc.is_persisted, cc.definition AS computed_definition, dc.name AS default_name, dc.definition AS default_definition FROM sys.columns c JOIN sys.types t ON t.user_type_id = c.user_type_id LEFT JOIN sys.identity_columns ic ON ic.object_id = c.object_id AND ic.column_id = c.column_id LEFT JOIN sys.computed_columns cc ON cc.object_id = c.object_id AND cc.column_id = c.column_id LEFT JOIN sys.default_constraints dc ON dc.parent_object_id = c.object_id AND dc.parent_column_id = c.column_id WHERE c.object_id = " +
      r +
      " ORDER BY c.column_id",
    "SELECT kc.name AS constraint_name, kc.type AS kc_type, i.type_desc AS index_type, ic.key_ordinal, c.name AS column_name, ic.is_descending_key FROM sys.key_constraints kc JOIN sys.indexes i ON i.object_id = kc.parent_object_id AND i.index_id = kc.unique_index_id JOIN sys.index_columns ic ON ic.object_id = i.object_id AND ic.index_id = i.index_id AND ic.key_ordinal > 0 JOIN sys.columns c ON c.object_id = ic.object_id AND c.column_id = ic.column_id WHERE kc.parent_object_id = " +
      r +
      " ORDER BY kc.name, ic.key_ordinal",
    "SELECT i.name AS index_name, i.type_desc, i.is_unique, i.has_filter, i.filter_definition, ic.key_ordinal, ic.is_included_column, c.name AS column_name, ic.is_descending_key FROM sys.indexes i JOIN sys.index_columns ic ON ic.object_id = i.object_id AND ic.index_id = i.index_id JOIN sys.columns c ON c.object_id = ic.object_id AND c.column_id = ic.column_id WHERE i.object_id = " +
      r +
      " AND i.type IN (1, 2) AND i.is_primary_key = 0 AND i.is_unique_constraint = 0 ORDER BY i.name, ic.key_ordinal",
    "SELECT fk.name AS fk_name, COL_NAME(fkc.parent_object_id, fkc.parent_column_id) AS parent_column, SCHEMA_NAME(ro.schema_id) AS ref_schema, ro.name AS ref_table, COL_NAME(fkc.referenced_object_id, fkc.referenced_column_id) AS ref_column, fkc.constraint_column_id AS ordinal, fk.delete_referential_action_desc, fk.update_referential_action_desc FROM sys.foreign_keys fk JOIN sys.foreign_key_columns fkc ON fkc.constraint_object_id = fk.object_id JOIN sys.objects ro ON ro.object_id = fk.referenced_object_id WHERE fk.parent_object_id = " +
      r +
      " ORDER BY fk.name, fkc.constraint_column_id",
    "SELECT name, definition FROM sys.check_constraints WHERE parent_object_id = " + r + " ORDER BY name",
  ].join(";\n") + ";";
}

// --- SQL Server CREATE TABLE script -------------------------------------------

type Row = Record<string, unknown>;

function rowsOf(result: QueryResult | undefined): Row[] {
  if (!result) return [];
  const names = result.columns.map((c) => c.toLowerCase());
  return Array.from(result.rows, (r) => Object.fromEntries(names.map((n, i) => [n, r[i]])));
}
const num = (v: unknown) => {
  const n = Number(v);
  return Number.isFinite(n) ? n : 0;
};
const flag = (v: unknown) => v === true || v === 1 || v === "1" || v === "true";

export function sqlServerTypeText(row: Row): string {
  const t = cellText(row.type_name).toLowerCase();
  const len = num(row.max_length);
  if (t === "nvarchar" || t === "nchar") return `${t}(${len < 0 ? "max" : len / 2})`;
  if (t === "varchar" || t === "char" || t === "varbinary" || t === "binary") return `${t}(${len < 0 ? "max" : len})`;
  if (t === "decimal" || t === "numeric") return `${t}(${num(row.precision)},${num(row.scale)})`;
  if (t === "datetime2" || t === "datetimeoffset" || t === "time") return `${t}(${num(row.scale)})`;
  return t;
}

function groupBy(rows: Row[], key: string): [string, Row[]][] {
  const groups = new Map<string, Row[]>();
  for (const r of rows) {
    const k = cellText(r[key]);
    const list = groups.get(k);
    if (list) list.push(r);
    else groups.set(k, [r]);
  }
  return [...groups];
}

const direction = (r: Row) => (flag(r.is_descending_key) ? " DESC" : " ASC");

export function sqlServerTableScript(results: QueryResult[], schema: string, name: string): string | null {
  const columns = rowsOf(results[0]);
  if (columns.length === 0) return null;
  const T = `${bracketed(schema)}.${bracketed(name)}`;
  const items: string[] = columns.map((c) => {
    if (flag(c.is_computed)) {
      return `${bracketed(cellText(c.name))} AS ${cellText(c.computed_definition)}${flag(c.is_persisted) ? " PERSISTED" : ""}`;
    }
    let s = `${bracketed(cellText(c.name))} ${sqlServerTypeText(c)}`;
    if (flag(c.is_identity)) s += ` IDENTITY(${cellText(c.seed_value) || "1"},${cellText(c.increment_value) || "1"})`;
    s += flag(c.is_nullable) ? " NULL" : " NOT NULL";
    const def = cellText(c.default_definition);
    if (def !== "") {
      const dn = cellText(c.default_name);
      s += dn !== "" ? ` CONSTRAINT ${bracketed(dn)} DEFAULT ${def}` : ` DEFAULT ${def}`;
    }
    return s;
  });
  for (const [cname, rows] of groupBy(rowsOf(results[1]), "constraint_name")) {
    const kind = cellText(rows[0].kc_type).trim() === "PK" ? "PRIMARY KEY" : "UNIQUE";
    const cols = rows.map((r) => bracketed(cellText(r.column_name)) + direction(r)).join(", ");
    items.push(`CONSTRAINT ${bracketed(cname)} ${kind} ${cellText(rows[0].index_type)} (${cols})`);
  }
  for (const r of rowsOf(results[4])) items.push(`CONSTRAINT ${bracketed(cellText(r.name))} CHECK ${cellText(r.definition)}`);
  const parts = [`CREATE TABLE ${T} (\n    ${items.join(",\n    ")}\n);`];
  for (const [iname, rows] of groupBy(rowsOf(results[2]), "index_name")) {
    const keys = rows
      .filter((r) => !flag(r.is_included_column))
      .sort((a, b) => num(a.key_ordinal) - num(b.key_ordinal))
      .map((r) => bracketed(cellText(r.column_name)) + direction(r));
    const included = rows.filter((r) => flag(r.is_included_column)).map((r) => bracketed(cellText(r.column_name)));
    let s = `CREATE ${flag(rows[0].is_unique) ? "UNIQUE " : ""}${cellText(rows[0].type_desc)} INDEX ${bracketed(iname)} ON ${T} (${keys.join(", ")})`;
    if (included.length > 0) s += ` INCLUDE (${included.join(", ")})`;
    const filter = cellText(rows[0].filter_definition);
    if (flag(rows[0].has_filter) && filter !== "") s += ` WHERE ${filter}`;
    parts.push(s + ";");
  }
  for (const [fname, rows] of groupBy(rowsOf(results[3]), "fk_name")) {
    const parent = rows.map((r) => bracketed(cellText(r.parent_column))).join(", ");
    const ref = rows.map((r) => bracketed(cellText(r.ref_column))).join(", ");
    let s = `ALTER TABLE ${T} ADD CONSTRAINT ${bracketed(fname)} FOREIGN KEY (${parent}) REFERENCES ${bracketed(cellText(rows[0].ref_schema))}.${bracketed(cellText(rows[0].ref_table))} (${ref})`;
    for (const [word, key] of [
      ["DELETE", "delete_referential_action_desc"],
      ["UPDATE", "update_referential_action_desc"],
    ]) {
      const action = cellText(rows[0][key]);
      if (action !== "" && action !== "NO_ACTION") s += ` ON ${word} ${action.replace(/_/g, " ")}`;
    }
    parts.push(s + ";");
  }
  return parts.join("\nGO\n");
}

// --- Lookups per engine ------------------------------------------------------------

function postgresColumnList(results: QueryResult[], name: string): string | null {
  const first = results[0];
  if (!first || first.rows.length === 0) return null;
  return [`-- Columns of ${name}:`, ...Array.from(first.rows, (r) => `--   ${cellText(r[0])} ${cellText(r[1])}`)].join("\n");
}

export function definitionLookupsFor(engine: DbKind, rawParts: string[]): DefinitionLookup[] {
  const parts = rawParts.map((p) => unquoteIdentifier(p, engine));
  if (parts.length === 0) return [];
  const name = parts[parts.length - 1];
  const schema = parts.length >= 2 ? parts[parts.length - 2] : null;
  switch (engine) {
    case "sqlserver": {
      const r = sqlServerObjectRef(parts);
      return [
        { sql: `SELECT OBJECT_DEFINITION(${r}) AS definition`, label: "routine", extract: (res) => firstDefinitionText(res) },
        {
          sql: sqlServerTableBatch(r),
          label: "table",
          extract: (res) => sqlServerTableScript(res, schema ?? "dbo", name),
        },
      ];
    }
    case "postgres": {
      const s = (col: string) => (schema !== null ? ` AND ${col} = ${sqlLiteral(schema)}` : "");
      return [
        {
          sql:
            "SELECT pg_get_functiondef(p.oid) AS definition FROM pg_proc p" +
            (schema !== null ? " JOIN pg_namespace n ON n.oid = p.pronamespace" : "") +
            ` WHERE p.proname = ${sqlLiteral(name)}` +
            s("n.nspname"),
          label: "function",
          extract: (res) => firstDefinitionText(res, OVERLOAD_SEPARATOR),
        },
        {
          sql:
            "SELECT pg_get_viewdef(c.oid, true) AS definition FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace WHERE c.relname = " +
            sqlLiteral(name) +
            " AND c.relkind IN ('v','m')" +
            s("n.nspname"),
          label: "view",
          extract: (res) => firstDefinitionText(res),
        },
        {
          sql:
            "SELECT column_name, data_type FROM information_schema.columns WHERE table_name = " +
            sqlLiteral(name) +
            s("table_schema") +
            " ORDER BY ordinal_position",
          label: "table",
          extract: (res) => postgresColumnList(res, name),
        },
      ];
    }
    case "mysql": {
      // The schema part names the database, so db.t finds t in db and not in the current database.
      const target = (schema !== null ? backquoted(schema) + "." : "") + backquoted(name);
      return (["TABLE", "VIEW", "FUNCTION", "PROCEDURE"] as const).map((kind) => ({
        sql: `SHOW CREATE ${kind} ${target}`,
        label: kind.toLowerCase(),
        extract: (res: QueryResult[]) => firstDefinitionText(res),
      }));
    }
    case "sqlite":
      return [
        {
          sql: `SELECT sql AS definition FROM sqlite_master WHERE name = ${sqlLiteral(name)} AND sql IS NOT NULL`,
          label: "object",
          extract: (res) => firstDefinitionText(res, OVERLOAD_SEPARATOR),
        },
      ];
  }
}
