// A failure reported by the account API: its envelope's code, message and
// field errors.
export class ApiError extends Error {
  readonly code: number;
  readonly errors: Record<string, string[]> | undefined;
  readonly status: number | undefined;

  constructor(message: string, code: number, errors?: Record<string, string[]>, status?: number) {
    super(message);
    this.name = 'ApiError';
    this.code = code;
    this.errors = errors;
    this.status = status;
  }
}
