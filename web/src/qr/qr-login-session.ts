import type { PollResult, QrTicket } from './qr-api';

export const POLL_EVERY_MS = 3_000;

export interface QrLoginView {
  // 'generating' also covers an expired code waiting for its replacement.
  phase: 'generating' | 'showing' | 'failed' | 'approved';
  code: string | null;
  secondsLeft: number;
}

export interface QrLoginDeps {
  generate(): Promise<QrTicket>;
  poll(secret: string): Promise<PollResult>;
  onChange(view: QrLoginView): void;
  onApproved(token: string): void;
  onPollError?(error: unknown): void;
}

// The signing-in side of a QR sign-in: one code at a time, counted down and
// polled every 3 s; an expired code (count-down at 0, or a poll saying so)
// is replaced once, automatically.
export class QrLoginSession {
  private view: QrLoginView = { phase: 'generating', code: null, secondsLeft: 0 };
  // Bumped for every generate; answers of an older one are dropped.
  private generation = 0;
  private secret: string | null = null;
  private endsAtMs = 0;
  private countdown: ReturnType<typeof setInterval> | null = null;
  private poller: ReturnType<typeof setTimeout> | null = null;
  private stopped = false;

  constructor(private readonly deps: QrLoginDeps) {}

  start(): void {
    void this.generateCode();
  }

  retry(): void {
    if (this.view.phase === 'failed') void this.generateCode();
  }

  stop(): void {
    this.stopped = true;
    this.clearTimers();
  }

  private set(next: Partial<QrLoginView>): void {
    this.view = { ...this.view, ...next };
    if (!this.stopped) this.deps.onChange(this.view);
  }

  private clearTimers(): void {
    if (this.countdown) clearInterval(this.countdown);
    if (this.poller) clearTimeout(this.poller);
    this.countdown = null;
    this.poller = null;
  }

  private async generateCode(): Promise<void> {
    const generation = ++this.generation;
    this.clearTimers();
    this.secret = null;
    this.set({ phase: 'generating' });
    let ticket: QrTicket;
    try {
      ticket = await this.deps.generate();
    } catch {
      if (generation === this.generation && !this.stopped) this.set({ phase: 'failed' });
      return;
    }
    if (generation !== this.generation || this.stopped) return;
    this.secret = ticket.secret;
    this.endsAtMs = Date.now() + ticket.expiresIn * 1000;
    this.set({ phase: 'showing', code: ticket.code, secondsLeft: ticket.expiresIn });
    if (ticket.expiresIn <= 0) {
      this.expire(generation);
      return;
    }
    this.countdown = setInterval(() => this.tick(generation), 1000);
    this.schedulePoll(generation);
  }

  private tick(generation: number): void {
    if (generation !== this.generation) return;
    const left = Math.max(0, Math.ceil((this.endsAtMs - Date.now()) / 1000));
    this.set({ secondsLeft: left });
    if (left === 0) this.expire(generation);
  }

  private schedulePoll(generation: number): void {
    this.poller = setTimeout(() => void this.pollOnce(generation), POLL_EVERY_MS);
  }

  private async pollOnce(generation: number): Promise<void> {
    const secret = this.secret;
    if (generation !== this.generation || secret === null || this.view.secondsLeft <= 0) return;
    let result: PollResult;
    try {
      result = await this.deps.poll(secret);
    } catch (error) {
      // A failed poll changes nothing: the next one goes out on time.
      this.deps.onPollError?.(error);
      if (generation === this.generation && !this.stopped) this.schedulePoll(generation);
      return;
    }
    if (generation !== this.generation || this.stopped) return;
    if (result.kind === 'approved') {
      this.clearTimers();
      this.set({ phase: 'approved' });
      this.deps.onApproved(result.token);
      return;
    }
    if (result.kind === 'expired') {
      this.expire(generation);
      return;
    }
    this.schedulePoll(generation);
  }

  // Once per code: the first of the count-down's end and an expired poll
  // starts the replacement, which makes every later signal of the old code
  // stale.
  private expire(generation: number): void {
    if (generation !== this.generation || this.stopped) return;
    void this.generateCode();
  }
}
