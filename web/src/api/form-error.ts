import axios from 'axios';

import { extractErrorData } from '../platform/errors';
import { toast } from '../shell/dialog-service';
import { tr } from '../shell/text';

// What a form offers to show a message under one of its fields.
export interface FormLike {
  hasField(name: string): boolean;
  setFieldError(name: string, message: string): void;
}

// The shared handling of a failed form submission: transport failures get
// one toast (unless the user was told already); field messages go to their
// fields, and the rest to one toast.
export function handleFormError(error: unknown, form: FormLike): void {
  if (axios.isAxiosError(error) && !error.response) {
    if (axios.isCancel(error) || error.config?.zolve?.told) return;
    toast.error(tr('errors.cant_connect'));
    return;
  }
  const { errors } = extractErrorData(error);
  const rest: string[] = [];
  for (const [field, messages] of Object.entries(errors ?? {})) {
    const first = Array.isArray(messages) ? messages[0] : undefined;
    if (typeof first !== 'string') continue;
    if (form.hasField(field)) form.setFieldError(field, first);
    else rest.push(first);
  }
  if (rest.length) toast.error(rest.join('\n'));
}
