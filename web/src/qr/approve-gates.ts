export const SAME_CODE_PAUSE_MS = 5_000;
export const SAME_SCAN_PAUSE_MS = 4_000;

// Whether a complete code goes out: not while an approval runs, not empty,
// and not the code sent last within 5 s.
export class ApproveGate {
  private last: { code: string; atMs: number } | null = null;
  running = false;

  admits(code: string, nowMs: number): boolean {
    if (code === '' || this.running) return false;
    return !(this.last && this.last.code === code && nowMs - this.last.atMs < SAME_CODE_PAUSE_MS);
  }

  sent(code: string, nowMs: number): void {
    this.last = { code, atMs: nowMs };
  }
}

// Whether a text read from the camera counts: not while an approval runs,
// and not the same text again within 4 s of its last reading.
export class ScanGate {
  private last: { text: string; atMs: number } | null = null;

  admits(text: string, nowMs: number, approving: boolean): boolean {
    if (approving) return false;
    const repeat = this.last !== null && this.last.text === text && nowMs - this.last.atMs < SAME_SCAN_PAUSE_MS;
    this.last = { text, atMs: nowMs };
    return !repeat;
  }
}
