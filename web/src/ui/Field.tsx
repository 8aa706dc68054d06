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
