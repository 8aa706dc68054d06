import { type InputHTMLAttributes, type ReactNode, useId } from 'react';

import './form.css';

// A labelled input with the server's message for it underneath.
export function Field({
  label,
  error,
  onValue,
  ...input
}: { label: string; error?: string; onValue: (value: string) => void } & Omit<InputHTMLAttributes<HTMLInputElement>, 'onChange'>) {
  const id = useId();
  const errorId = `${id}-error`;
  return (
    <div className="field">
      <label htmlFor={id}>{label}</label>
      <input
        id={id}
        aria-invalid={error ? true : undefined}
        aria-describedby={error ? errorId : undefined}
        onChange={(event) => onValue(event.target.value)}
        {...input}
      />
      {error && (
        <p id={errorId} className="field-error" role="alert">
          {error}
        </p>
      )}
    </div>
  );
}

// A button that is disabled and spins while its request runs.
export function BusyButton({
  busy,
  children,
  disabled,
  className = 'button',
  ...rest
}: { busy: boolean; children: ReactNode } & React.ButtonHTMLAttributes<HTMLButtonElement>) {
  return (
    <button className={className} disabled={busy || disabled} aria-busy={busy || undefined} {...rest}>
      {busy && <span className="spinner" aria-hidden />}
      <span>{children}</span>
    </button>
  );
}

export function FormHeader({ title, description }: { title: string; description?: ReactNode }) {
  return (
    <header className="form-header">
      <h1>{title}</h1>
      {description && <p>{description}</p>}
    </header>
  );
}

interface FormOf<F extends string> {
  values: Record<F, string>;
  errors: Record<string, string>;
  setValue(name: F, value: string): void;
}

// A field bound to a form of `useForm`: its value, its message and typing.
export function FormField<F extends string>({
  form,
  name,
  ...rest
}: { form: FormOf<F>; name: F; label: string } & Omit<InputHTMLAttributes<HTMLInputElement>, 'onChange' | 'value' | 'name' | 'form'>) {
  return <Field name={name} value={form.values[name]} error={form.errors[name]} onValue={(v) => form.setValue(name, v)} {...rest} />;
}

// A form screen whose submission (button or Enter) runs `onSubmit` in place
// of the browser's own.
export function FormScreen({ onSubmit, children }: { onSubmit: () => unknown; children: ReactNode }) {
  return (
    <form
      className="form-screen"
      onSubmit={(event) => {
        event.preventDefault();
        void onSubmit();
      }}
    >
      {children}
    </form>
  );
}
