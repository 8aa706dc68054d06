import type { AxiosResponse } from 'axios';
import { useCallback, useMemo, useRef, useState } from 'react';

import { UNKNOWN_API_ERROR_MESSAGE } from '../api/api-error';
import type { Envelope } from '../api/envelope';
import { type FormLike, handleFormError } from '../api/form-error';
import { toast } from '../shell/dialog-service';

export type FieldErrors = Record<string, string>;

// A form's fields, the server's message under each, and whether its
// request runs. Typing into a field clears that field's message.
export function useForm<F extends string>(fields: Record<F, string>) {
  const [values, setValues] = useState(fields);
  const [errors, setErrors] = useState<FieldErrors>({});
  const [busy, setBusy] = useState(false);
  const names = useRef(new Set<string>(Object.keys(fields)));
  const busyRef = useRef(false);

  // Typing clears the field's message; a form that empties a field after
  // a failure keeps it.
  const setValue = useCallback((name: F, value: string, keepError = false) => {
    setValues((current) => ({ ...current, [name]: value }));
    if (keepError) return;
    setErrors((current) => {
      if (!(name in current)) return current;
      const { [name]: _cleared, ...rest } = current;
      return rest;
    });
  }, []);

  const target: FormLike = useMemo(
    () => ({
      hasField: (name) => names.current.has(name),
      setFieldError: (name, message) => setErrors((current) => ({ ...current, [name]: message })),
    }),
    [],
  );

  // Runs one request at a time; a second submission while one runs is
  // dropped. Resolves the answer's data when it succeeded, else null.
  const submit = useCallback(
    async <T>(send: () => Promise<AxiosResponse<Envelope<T>>>): Promise<AnswerOf<T> | null> => {
      if (busyRef.current) return null;
      busyRef.current = true;
      setBusy(true);
      setErrors({});
      try {
        return await sendForm(send, target);
      } finally {
        busyRef.current = false;
        setBusy(false);
      }
    },
    [target],
  );

  return { values, setValue, errors, setErrors, busy, submit, target };
}

export interface AnswerOf<T> {
  data: T | undefined;
  message: string;
}

// Sends a form's request. A rejection goes through the shared form-error
// handling; an answer that resolves with success false shows its message in
// one error toast unless the API client told the user already, so no form
// fails silently. Null for every failure.
export async function sendForm<T>(send: () => Promise<AxiosResponse<Envelope<T>>>, form: FormLike): Promise<AnswerOf<T> | null> {
  let response: AxiosResponse<Envelope<T>>;
  try {
    response = await send();
  } catch (error) {
    handleFormError(error, form);
    return null;
  }
  const body = response.data;
  if (body?.success === true) return { data: body.data ?? undefined, message: typeof body.message === 'string' ? body.message : '' };
  if (!response.config?.zolve?.told) {
    const message = typeof body?.message === 'string' && body.message !== '' ? body.message : UNKNOWN_API_ERROR_MESSAGE;
    toast.error(message);
  }
  return null;
}

// What a request without fields of its own (a deletion, a revoke) shows its
// failures through: every field message goes to the one toast.
export const NO_FIELDS: FormLike = { hasField: () => false, setFieldError: () => undefined };
