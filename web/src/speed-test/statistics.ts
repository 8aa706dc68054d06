// The summaries of the speed test's samples. Every function takes the
// samples in any order and leaves the list as it is.

const ascending = (values: readonly number[]) => [...values].sort((a, b) => a - b);

// The middle value; the mean of the two middle values for an even count.
export function median(values: readonly number[]): number | null {
  if (values.length === 0) return null;
  const sorted = ascending(values);
  const middle = sorted.length >> 1;
  return sorted.length % 2 === 1 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

// The value at position ceil(p / 100 × n) of the ascending list, held
// between the first and the last.
export function percentile(values: readonly number[], p: number): number | null {
  if (values.length === 0) return null;
  const sorted = ascending(values);
  const position = Math.min(sorted.length, Math.max(1, Math.ceil((p / 100) * sorted.length)));
  return sorted[position - 1];
}

// The mean absolute difference of consecutive samples, in the order taken.
export function jitter(values: readonly number[]): number | null {
  if (values.length < 2) return null;
  let total = 0;
  for (let i = 1; i < values.length; i++) total += Math.abs(values[i] - values[i - 1]);
  return total / (values.length - 1);
}

export interface LatencySummary {
  min: number | null;
  avg: number | null;
  max: number | null;
  jitter: number | null;
  lost: number;
  sent: number;
}

// Samples as taken, null for each unanswered one.
export function summarizeLatency(samples: readonly (number | null)[]): LatencySummary {
  const answered = samples.filter((s): s is number => s !== null);
  const none = answered.length === 0;
  return {
    min: none ? null : Math.min(...answered),
    avg: none ? null : answered.reduce((a, b) => a + b, 0) / answered.length,
    max: none ? null : Math.max(...answered),
    jitter: jitter(answered),
    lost: samples.length - answered.length,
    sent: samples.length,
  };
}
