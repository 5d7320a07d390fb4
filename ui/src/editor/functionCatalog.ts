// Built-in SQL Server functions and system variables offered by completion
// and coloured by the T-SQL language. Entries marked `standard` exist on
// every engine we speak and are offered for all of them.

import type { DbKind } from "../ipc/records";
export type { DbKind };

export type FunctionCategory =
  | "string"
  | "datetime"
  | "math"
  | "conversion"
  | "null"
  | "aggregate"
  | "system"
  | "window"
  | "json";

export interface FunctionCatalogEntry {
  name: string;
  signature: string;
  description: string;
  category: FunctionCategory;
  args: string[];
  standard: boolean;
}

type Row = [name: string, signature: string, description: string, args: string[]];

const STANDARD = new Set([
  "SUBSTRING", "CONCAT", "TRIM", "UPPER", "LOWER", "REPLACE", "ABS", "CEILING", "FLOOR",
  "ROUND", "POWER", "SQRT", "EXP", "LOG", "LOG10", "PI", "RAND", "SIGN", "CAST", "COALESCE",
  "NULLIF", "COUNT", "SUM", "AVG", "MIN", "MAX",
]);

const ROWS: Record<FunctionCategory, Row[]> = {
  string: [
    ["STRING_AGG", "STRING_AGG ( expression, separator )", "Concatenates the values of string expressions, separated by the given separator.", ["expression", "separator"]],
    ["STUFF", "STUFF ( character_expression, start, length, replace_with_expression )", "Deletes part of a string and inserts another string at the same position.", ["expression", "start", "length", "replacement"]],
    ["SUBSTRING", "SUBSTRING ( expression, start, length )", "Returns part of a character, binary, text or image expression.", ["expression", "start", "length"]],
    ["CHARINDEX", "CHARINDEX ( expression_to_find, expression_to_search [, start_location ] )", "Returns the position of one string inside another (1-based, 0 if not found).", ["find", "search"]],
    ["CONCAT", "CONCAT ( string_value1, string_value2 [, string_valueN ] )", "Joins two or more strings end to end; NULL counts as an empty string.", ["str1", "str2"]],
    ["CONCAT_WS", "CONCAT_WS ( separator, argument1, argument2 [, argumentN ] )", "Joins strings with a separator between them, skipping NULLs.", ["separator", "str1", "str2"]],
    ["TRIM", "TRIM ( [ characters FROM ] string )", "Removes spaces (or the given characters) from both ends of a string.", ["string"]],
    ["LTRIM", "LTRIM ( character_expression )", "Removes leading spaces from a string.", ["expression"]],
    ["RTRIM", "RTRIM ( character_expression )", "Removes trailing spaces from a string.", ["expression"]],
    ["UPPER", "UPPER ( character_expression )", "Converts a string to upper case.", ["expression"]],
    ["LOWER", "LOWER ( character_expression )", "Converts a string to lower case.", ["expression"]],
    ["LEFT", "LEFT ( character_expression, integer_expression )", "Returns the given number of characters from the start of a string.", ["expression", "n"]],
    ["RIGHT", "RIGHT ( character_expression, integer_expression )", "Returns the given number of characters from the end of a string.", ["expression", "n"]],
    ["LEN", "LEN ( string_expression )", "Number of characters in a string, trailing spaces excluded.", ["expression"]],
    ["DATALENGTH", "DATALENGTH ( expression )", "Number of bytes used to represent an expression.", ["expression"]],
    ["REPLACE", "REPLACE ( string_expression, string_pattern, string_replacement )", "Replaces every occurrence of a pattern in a string.", ["expression", "pattern", "replacement"]],
    ["REPLICATE", "REPLICATE ( string_expression, integer_expression )", "Repeats a string the given number of times.", ["expression", "n"]],
    ["REVERSE", "REVERSE ( string_expression )", "Returns a string with its characters in reverse order.", ["expression"]],
    ["SPACE", "SPACE ( integer_expression )", "Returns a string of the given number of spaces.", ["n"]],
    ["STRING_SPLIT", "STRING_SPLIT ( string, separator [, enable_ordinal ] )", "Splits a string into rows of substrings at a separator.", ["string", "separator"]],
    ["FORMAT", "FORMAT ( value, format [, culture ] )", "Formats a value with a .NET format string and optional culture.", ["value", "format"]],
    ["QUOTENAME", "QUOTENAME ( 'character_string' [, 'quote_character' ] )", "Wraps a string in delimiters so it is a valid quoted identifier.", ["string"]],
    ["PATINDEX", "PATINDEX ( '%pattern%', expression )", "Returns the position of the first match of a pattern (0 if not found).", ["pattern", "expression"]],
    ["UNICODE", "UNICODE ( 'ncharacter_expression' )", "Returns the Unicode code point of the first character.", ["expression"]],
    ["NCHAR", "NCHAR ( integer_expression )", "Returns the Unicode character with the given code point.", ["code"]],
    ["CHAR", "CHAR ( integer_expression )", "Returns the single-byte character with the given code.", ["code"]],
    ["ASCII", "ASCII ( character_expression )", "Returns the ASCII code of the first character.", ["expression"]],
    ["DIFFERENCE", "DIFFERENCE ( character_expression, character_expression )", "Compares the SOUNDEX values of two strings (0 to 4).", ["expr1", "expr2"]],
    ["SOUNDEX", "SOUNDEX ( character_expression )", "Returns a four-character code for how a string sounds.", ["expression"]],
  ],
  datetime: [
    ["DATEADD", "DATEADD ( datepart, number, date )", "Adds a number of date parts to a date.", ["datepart", "number", "date"]],
    ["DATEDIFF", "DATEDIFF ( datepart, startdate, enddate )", "Counts the date-part boundaries crossed between two dates.", ["datepart", "start", "end"]],
    ["DATEDIFF_BIG", "DATEDIFF_BIG ( datepart, startdate, enddate )", "Like DATEDIFF, returning a bigint.", ["datepart", "start", "end"]],
    ["DATENAME", "DATENAME ( datepart, date )", "Returns a date part as a character string.", ["datepart", "date"]],
    ["DATEPART", "DATEPART ( datepart, date )", "Returns a date part as an integer.", ["datepart", "date"]],
    ["EOMONTH", "EOMONTH ( start_date [, month_to_add ] )", "Last day of the month that contains the date.", ["date"]],
    ["SYSDATETIME", "SYSDATETIME ( )", "Current date and time as datetime2(7).", []],
    ["SYSUTCDATETIME", "SYSUTCDATETIME ( )", "Current UTC date and time as datetime2(7).", []],
    ["SYSDATETIMEOFFSET", "SYSDATETIMEOFFSET ( )", "Current date and time with the time-zone offset.", []],
    ["GETDATE", "GETDATE ( )", "Current date and time as datetime.", []],
    ["GETUTCDATE", "GETUTCDATE ( )", "Current UTC date and time as datetime.", []],
    ["SWITCHOFFSET", "SWITCHOFFSET ( datetimeoffset_expression, timezoneoffset_expression )", "Changes the time-zone offset of a datetimeoffset value.", ["datetimeoffset", "time_zone"]],
    ["TODATETIMEOFFSET", "TODATETIMEOFFSET ( datetime_expression, timezoneoffset_expression )", "Attaches a time-zone offset to a date and time.", ["expression", "time_zone"]],
    ["DATEFROMPARTS", "DATEFROMPARTS ( year, month, day )", "Builds a date from year, month and day.", ["year", "month", "day"]],
    ["ISDATE", "ISDATE ( expression )", "Returns 1 when the expression is a valid date, else 0.", ["expression"]],
    ["YEAR", "YEAR ( date )", "Year of a date as an integer.", ["date"]],
    ["MONTH", "MONTH ( date )", "Month of a date as an integer.", ["date"]],
    ["DAY", "DAY ( date )", "Day of the month of a date as an integer.", ["date"]],
  ],
  math: [
    ["ABS", "ABS ( numeric_expression )", "Absolute value of a number.", ["n"]],
    ["CEILING", "CEILING ( numeric_expression )", "Smallest integer greater than or equal to a number.", ["n"]],
    ["FLOOR", "FLOOR ( numeric_expression )", "Largest integer less than or equal to a number.", ["n"]],
    ["ROUND", "ROUND ( numeric_expression, length [, function ] )", "Rounds a number to the given precision.", ["n", "length"]],
    ["POWER", "POWER ( float_expression, y )", "A number raised to the given power.", ["x", "y"]],
    ["SQRT", "SQRT ( float_expression )", "Square root of a number.", ["n"]],
    ["SQUARE", "SQUARE ( float_expression )", "Square of a number.", ["n"]],
    ["EXP", "EXP ( float_expression )", "The constant e raised to the given power.", ["x"]],
    ["LOG", "LOG ( float_expression [, base ] )", "Natural logarithm, or the logarithm to the given base.", ["x"]],
    ["LOG10", "LOG10 ( float_expression )", "Base-10 logarithm of a number.", ["x"]],
    ["PI", "PI ( )", "The constant pi.", []],
    ["RAND", "RAND ( [ seed ] )", "Pseudo-random float between 0 and 1.", []],
    ["SIGN", "SIGN ( numeric_expression )", "Returns -1, 0 or 1 by the sign of a number.", ["n"]],
  ],
  conversion: [
    ["CAST", "CAST ( expression AS data_type )", "Converts an expression to another data type.", ["expression AS type"]],
    ["TRY_CAST", "TRY_CAST ( expression AS data_type )", "Like CAST, returning NULL when the conversion fails.", ["expression AS type"]],
    ["CONVERT", "CONVERT ( data_type [ ( length ) ], expression [, style ] )", "Converts an expression to another data type, with an optional style.", ["type", "expression"]],
    ["TRY_CONVERT", "TRY_CONVERT ( data_type [ ( length ) ], expression [, style ] )", "Like CONVERT, returning NULL when the conversion fails.", ["type", "expression"]],
    ["PARSE", "PARSE ( string_value AS data_type [ USING culture ] )", "Converts a string to a date/time or number type, optionally by culture.", ["string", "type"]],
    ["TRY_PARSE", "TRY_PARSE ( string_value AS data_type [ USING culture ] )", "Like PARSE, returning NULL when the conversion fails.", ["string", "type"]],
    ["STR", "STR ( float_expression [, length [, decimal ] ] )", "Converts a number to a right-aligned string.", ["n"]],
  ],
  null: [
    ["ISNULL", "ISNULL ( check_expression, replacement_value )", "Replaces NULL with the given value.", ["expression", "replacement"]],
    ["COALESCE", "COALESCE ( expression [, ...n ] )", "Returns the first non-NULL expression.", ["expression", "..."]],
    ["NULLIF", "NULLIF ( expression, expression )", "Returns NULL when the two expressions are equal, else the first.", ["expr1", "expr2"]],
    ["IIF", "IIF ( boolean_expression, true_value, false_value )", "Returns one of two values by a condition.", ["condition", "true_value", "false_value"]],
    ["CHOOSE", "CHOOSE ( index, val_1, val_2 [, val_n ] )", "Returns the value at the given 1-based position of a list.", ["index", "val1", "val2"]],
  ],
  aggregate: [
    ["COUNT", "COUNT ( { [ ALL | DISTINCT ] expression | * } )", "Counts rows.", ["*"]],
    ["COUNT_BIG", "COUNT_BIG ( { [ ALL | DISTINCT ] expression | * } )", "Counts rows, returning a bigint.", ["*"]],
    ["SUM", "SUM ( [ ALL | DISTINCT ] expression )", "Sum of the values.", ["expression"]],
    ["AVG", "AVG ( [ ALL | DISTINCT ] expression )", "Average of the values.", ["expression"]],
    ["MIN", "MIN ( [ ALL | DISTINCT ] expression )", "Smallest value.", ["expression"]],
    ["MAX", "MAX ( [ ALL | DISTINCT ] expression )", "Largest value.", ["expression"]],
    ["STDEV", "STDEV ( [ ALL | DISTINCT ] expression )", "Statistical standard deviation of a sample.", ["expression"]],
    ["STDEVP", "STDEVP ( [ ALL | DISTINCT ] expression )", "Statistical standard deviation of a population.", ["expression"]],
    ["VAR", "VAR ( [ ALL | DISTINCT ] expression )", "Statistical variance of a sample.", ["expression"]],
    ["VARP", "VARP ( [ ALL | DISTINCT ] expression )", "Statistical variance of a population.", ["expression"]],
    ["CHECKSUM_AGG", "CHECKSUM_AGG ( [ ALL | DISTINCT ] expression )", "Checksum of the values in a group.", ["expression"]],
    ["GROUPING", "GROUPING ( column_expression )", "Returns 1 when a column is aggregated in a GROUP BY extension row.", ["column"]],
    ["GROUPING_ID", "GROUPING_ID ( column_expression [ ,...n ] )", "Bit mask of which columns are aggregated in a grouping row.", ["columns"]],
  ],
  system: [
    ["@@ROWCOUNT", "@@ROWCOUNT", "Number of rows affected by the last statement.", []],
    ["@@IDENTITY", "@@IDENTITY", "Last identity value inserted in the session.", []],
    ["@@VERSION", "@@VERSION", "Version and build information of the server.", []],
    ["@@SERVERNAME", "@@SERVERNAME", "Name of the local server.", []],
    ["SUSER_NAME", "SUSER_NAME ( [ server_user_sid ] )", "Login name of the current (or given) user.", []],
    ["SUSER_SNAME", "SUSER_SNAME ( [ server_user_sid ] )", "Login name for a security identifier, or of the current login.", []],
    ["USER_NAME", "USER_NAME ( [ id ] )", "Database user name of the current (or given) user id.", []],
    ["DB_NAME", "DB_NAME ( [ database_id ] )", "Name of the current (or given) database.", []],
    ["DB_ID", "DB_ID ( [ 'database_name' ] )", "Id of the current (or given) database.", []],
    ["OBJECT_ID", "OBJECT_ID ( '[ database_name . [ schema_name ] . | schema_name . ] object_name' [ ,'object_type' ] )", "Object id of a schema-scoped object.", ["object_name"]],
    ["OBJECT_NAME", "OBJECT_NAME ( object_id [, database_id ] )", "Name of the object with the given id.", ["object_id"]],
    ["SCHEMA_NAME", "SCHEMA_NAME ( [ schema_id ] )", "Name of the current (or given) schema.", []],
    ["HOST_NAME", "HOST_NAME ( )", "Name of the client workstation.", []],
    ["APP_NAME", "APP_NAME ( )", "Application name of the current session.", []],
    ["NEWID", "NEWID ( )", "Creates a new unique uniqueidentifier value.", []],
    ["CURRENT_USER", "CURRENT_USER", "Name of the current user.", []],
  ],
  window: [
    ["ROW_NUMBER", "ROW_NUMBER ( ) OVER ( ... )", "Sequential row number; requires an OVER clause.", []],
    ["RANK", "RANK ( ) OVER ( ... )", "Rank of each row with gaps after ties; requires an OVER clause.", []],
    ["DENSE_RANK", "DENSE_RANK ( ) OVER ( ... )", "Rank of each row without gaps after ties; requires an OVER clause.", []],
    ["NTILE", "NTILE ( integer_expression ) OVER ( ... )", "Distributes rows into N buckets; requires an OVER clause.", ["n"]],
    ["LEAD", "LEAD ( scalar_expression [, offset ] [, default ] ) OVER ( ... )", "Value from a following row; requires an OVER clause.", ["expression"]],
    ["LAG", "LAG ( scalar_expression [, offset ] [, default ] ) OVER ( ... )", "Value from a preceding row; requires an OVER clause.", ["expression"]],
  ],
  json: [
    ["JSON_VALUE", "JSON_VALUE ( expression, path )", "Extracts a scalar value from a JSON string.", ["expression", "path"]],
    ["JSON_QUERY", "JSON_QUERY ( expression [, path ] )", "Extracts an object or array from a JSON string.", ["expression", "path"]],
    ["JSON_MODIFY", "JSON_MODIFY ( expression, path, newValue )", "Updates a value in a JSON string and returns the new string.", ["expression", "path", "value"]],
    ["ISJSON", "ISJSON ( expression [, json_type_constraint ] )", "Returns 1 when the string is valid JSON.", ["expression"]],
    ["OPENJSON", "OPENJSON ( jsonExpression [, path ] ) [ WITH ( ... ) ]", "Turns JSON text into rows and columns.", ["expression"]],
  ],
};

export const tsqlFunctionCatalog: readonly FunctionCatalogEntry[] = Object.freeze(
  (Object.keys(ROWS) as FunctionCategory[]).flatMap((category) =>
    ROWS[category].map(([name, signature, description, args]) =>
      Object.freeze({ name, signature, description, category, args, standard: STANDARD.has(name) }),
    ),
  ),
);

export function catalogueFunctionsFor(kind: DbKind | null | undefined): FunctionCatalogEntry[] {
  if (kind == null || kind === "sqlserver") return [...tsqlFunctionCatalog];
  return tsqlFunctionCatalog.filter((e) => e.standard);
}

export function catalogueFunctionNames(): string[] {
  return tsqlFunctionCatalog.map((e) => e.name.toUpperCase());
}

/** Entries whose documented syntax has no parentheses are inserted as bare names. */
export function insertsBareName(entry: FunctionCatalogEntry): boolean {
  return !entry.signature.includes("(");
}

export function functionInsertText(entry: FunctionCatalogEntry): string {
  if (insertsBareName(entry)) return entry.name;
  if (entry.args.length === 0) return `${entry.name}()`;
  const holes = entry.args.map((a, k) => `\${${k + 1}:${a}}`).join(", ");
  return `${entry.name}(${holes})`;
}

export function functionDetail(entry: FunctionCatalogEntry): string {
  return `function · ${entry.category}`;
}

export function functionDocumentation(entry: FunctionCatalogEntry): string {
  return `**${entry.signature}**\n\n${entry.description}`;
}
