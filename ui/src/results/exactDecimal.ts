// Exact decimal arithmetic over number cells of either kind (plain numbers and `ExactNumber`s):
// ordering and the selection's sum, so digits beyond a double's reach count.
import { numberText, type ExactNumber } from "../ipc/exactJson";

/** A decimal as an integer mantissa times a power of ten. */
export interface Decimal {
  m: bigint;
  e: number;
}

const DECIMAL = /^(-?)(\d+)(?:\.(\d+))?(?:[eE]([-+]?\d+))?$/;

/** The exact value of a number's text (JSON form, or a double's own text such as 1e+21). */
export function parseDecimal(text: string): Decimal | null {
  const m = DECIMAL.exec(text);
  if (!m) return null;
  const fraction = m[3] ?? "";
  const digits = (m[2] + fraction).replace(/^0+/, "");
  if (digits === "") return { m: 0n, e: 0 };
  const trimmed = digits.replace(/0+$/, "");
  const e = Number(m[4] ?? 0) - fraction.length + (digits.length - trimmed.length);
  const mantissa = BigInt(trimmed);
  return { m: m[1] === "-" ? -mantissa : mantissa, e };
}

export function decimalOf(v: number | ExactNumber): Decimal {
  return parseDecimal(numberText(v)) ?? { m: 0n, e: 0 };
}

function pow10(k: number): bigint {
  return 10n ** BigInt(k);
}

/** The two mantissas brought to the smaller exponent. */
function aligned(a: Decimal, b: Decimal): [bigint, bigint, number] {
  const e = Math.min(a.e, b.e);
  return [a.m * pow10(a.e - e), b.m * pow10(b.e - e), e];
}

export function compareDecimal(a: Decimal, b: Decimal): number {
  const sa = a.m < 0n ? -1 : a.m > 0n ? 1 : 0;
  const sb = b.m < 0n ? -1 : b.m > 0n ? 1 : 0;
  if (sa !== sb || sa === 0) return sa - sb;
  // Same sign: compare the positions of the leading digits before aligning huge exponents.
  const lead = (d: Decimal) => (d.m < 0n ? -d.m : d.m).toString().length + d.e;
  const la = lead(a);
  const lb = lead(b);
  if (la !== lb) return la < lb ? -sa : sa;
  const [x, y] = aligned(a, b);
  return x < y ? -1 : x > y ? 1 : 0;
}

export function addDecimal(a: Decimal, b: Decimal): Decimal {
  const [x, y, e] = aligned(a, b);
  return { m: x + y, e };
}

/** Numeric order of two number texts, exact. */
export function compareNumberTexts(a: string, b: string): number {
  const x = parseDecimal(a);
  const y = parseDecimal(b);
  if (!x || !y) return 0;
  return compareDecimal(x, y);
}

function floorDiv(a: bigint, b: bigint): bigint {
  const q = a / b;
  return a % b !== 0n && a < 0n !== b < 0n ? q - 1n : q;
}

const enUS = new Intl.NumberFormat("en-US", { maximumFractionDigits: 0 });

/**
 * The statistics text of the decimal d divided by `divisor`: a whole number with en-US
 * grouping, any other brought to 4 decimals (halves toward positive infinity) in its
 * shortest form, as the plain-number statistics write them.
 */
export function statDecimalText(d: Decimal, divisor = 1n): string {
  const num = d.e >= 0 ? d.m * pow10(d.e) : d.m;
  const den = (d.e >= 0 ? 1n : pow10(-d.e)) * divisor;
  if (num % den === 0n) return enUS.format(num / den);
  const q = floorDiv(2n * num * 10000n + den, 2n * den);
  if (q === 0n) return "0";
  const negative = q < 0n;
  const digits = (negative ? -q : q).toString().padStart(5, "0");
  const whole = digits.slice(0, -4);
  const fraction = digits.slice(-4).replace(/0+$/, "");
  return (negative ? "-" : "") + whole + (fraction === "" ? "" : "." + fraction);
}
