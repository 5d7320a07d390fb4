// The first top-level FROM table of a SQL text, as written, to prefill the
// INSERT dialog's table name.

function isWordChar(ch: string): boolean {
  return /[A-Za-z0-9_.$@#]/.test(ch);
}

function tokenize(sql: string): string[] {
  const tokens: string[] = [];
  let i = 0;
  const n = sql.length;
  while (i < n) {
    const ch = sql[i];
    if (/\s/.test(ch)) {
      i++;
    } else if (ch === "-" && sql[i + 1] === "-") {
      const nl = sql.indexOf("\n", i);
      i = nl < 0 ? n : nl + 1;
    } else if (ch === "/" && sql[i + 1] === "*") {
      let depth = 1;
      i += 2;
      while (i < n && depth > 0) {
        if (sql[i] === "/" && sql[i + 1] === "*") {
          depth++;
          i += 2;
        } else if (sql[i] === "*" && sql[i + 1] === "/") {
          depth--;
          i += 2;
        } else i++;
      }
    } else if (ch === "'" || ch === '"' || ch === "`" || ch === "[") {
      const close = ch === "[" ? "]" : ch;
      let j = i + 1;
      while (j < n) {
        if (sql[j] === close) {
          if (sql[j + 1] === close) {
            j += 2;
            continue;
          }
          break;
        }
        j++;
      }
      tokens.push(sql.slice(i, Math.min(n, j + 1)));
      i = j + 1;
    } else if (ch === "(" || ch === ")" || ch === ";" || ch === ",") {
      tokens.push(ch);
      i++;
    } else if (isWordChar(ch)) {
      let j = i;
      while (j < n && isWordChar(sql[j])) j++;
      tokens.push(sql.slice(i, j));
      i = j;
    } else {
      i++;
    }
  }
  return tokens;
}

function isName(token: string | undefined): token is string {
  return token !== undefined && /^[\["`A-Za-z_@#]/.test(token) && !token.startsWith("'");
}

export function findFromTable(sql: string): string | null {
  const tokens = tokenize(sql);
  let depth = 0;
  for (let i = 0; i < tokens.length; i++) {
    const t = tokens[i];
    if (t === "(") depth++;
    else if (t === ")") depth = Math.max(0, depth - 1);
    else if (depth === 0 && t.toUpperCase() === "FROM") {
      const next = tokens[i + 1];
      if (!isName(next)) return null;
      let name = next;
      let k = i + 2;
      while (tokens[k] === "." && isName(tokens[k + 1])) {
        name += "." + tokens[k + 1];
        k += 2;
      }
      return name;
    }
  }
  return null;
}
