// A failure reported by the account API: its envelope's code, message and
// field errors, with the HTTP status it came with.
export class ApiError extends Error {
  readonly success = false as const;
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

export const UNKNOWN_API_ERROR_MESSAGE = 'Unknown Error';

// A rejected form (HTTP 422): the form shows the field messages itself.
export class ValidationError extends ApiError {
  constructor(message: string, errors: Record<string, string[]>) {
    super(message, -1, errors, 422);
    this.name = 'ValidationError';
  }
}
