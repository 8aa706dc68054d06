import { AxiosError, CanceledError } from 'axios';
import { cleanup, fireEvent, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { handleFormError } from '../../../src/api/form-error';
import { RequestState } from '../../../src/api/request-state';
import { en } from '../../../src/i18n/resources/en';
import { useToastStore } from '../../../src/shell/dialog-service';
import { USERS } from '../../../../tools/fake-account-api/fake-account-api.mjs';
import { screenPage } from './screen-page';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const toastTitles = () => useToastStore.getState().toasts.map((t) => t.title);
const invalid = (errors: Record<string, string[]>) => ({
  kind: 'status' as const,
  status: 422,
  body: JSON.stringify({ success: false, code: -1, message: 'The given data was invalid.', data: null, errors }),
});

describe('form errors', () => {
  it.each([
    ['no answer', () => new AxiosError('down', 'ERR_NETWORK', {} as never), [{ key: 'errors.cant_connect' }]],
    ['a cancelled request', () => new CanceledError(undefined, undefined, {} as never), []],
    [
      'a failure the user was told of',
      () => {
        const state = new RequestState();
        state.told = true;
        return new AxiosError('down', 'ERR_NETWORK', { zolve: state } as never);
      },
      [],
    ],
  ])('toasts %s as expected', async (_name, error, toasts) => {
    await screenPage('/login-password');
    useToastStore.setState({ toasts: [] });
    handleFormError(error(), { hasField: () => true, setFieldError: () => undefined });
    expect(toastTitles()).toEqual(toasts);
  });

  it('shows the first message of a known field under it, and the others in one toast', async () => {
    const page = await screenPage('/login-password');
    const email = screen.getByLabelText(en.auth.email);
    fireEvent.change(email, { target: { value: 'someone@zolve.example.test' } });
    page.api.failNext('/auth/login', invalid({ email: ['first', 'second'] }));
    fireEvent.click(screen.getByRole('button', { name: en.auth.login }));
    await page.flush();
    expect(screen.getByRole('alert').textContent).toBe('first');
    expect(email.getAttribute('aria-invalid')).toBe('true');
    // Typing clears it.
    fireEvent.change(email, { target: { value: 'someone@zolve.example.tes' } });
    expect(screen.queryByRole('alert')).toBeNull();

    page.api.failNext('/auth/login', invalid({ foo: ['x'], bar: ['y'] }));
    fireEvent.click(screen.getByRole('button', { name: en.auth.login }));
    await page.flush();
    expect(toastTitles()).toEqual(['x\ny']);
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('toasts a refusal that resolved, and signs in with a token', async () => {
    const page = await screenPage('/login-password');
    fireEvent.change(screen.getByLabelText(en.auth.email), { target: { value: USERS.free.email } });
    fireEvent.change(screen.getByLabelText(en.auth.password), { target: { value: USERS.free.password } });
    page.api.failNext('/auth/login', { kind: 'envelope', envelope: { success: false, code: 1234, message: 'Try later.', data: null } });
    fireEvent.click(screen.getByRole('button', { name: en.auth.login }));
    await page.flush();
    expect(toastTitles()).toEqual(['Try later.']);
    expect(page.path()).toBe('/login-password');
    fireEvent.click(screen.getByRole('button', { name: en.auth.login }));
    await page.flush(200);
    expect(page.path()).toBe('/');
  });
});

describe('sign-up and reset by code', () => {
  it('stays on the e-mail step without a message when no code went out', async () => {
    const page = await screenPage('/request-otp');
    fireEvent.change(screen.getByLabelText(en.auth.email), { target: { value: 'new@zolve.example.test' } });
    page.api.failNext('/auth/request-otp', { kind: 'envelope', envelope: { success: true, code: 0, message: '', data: { ref_code: 'R' } } });
    fireEvent.click(screen.getByRole('button', { name: en.common.continue }));
    await page.flush();
    expect(page.path()).toBe('/request-otp');
    expect(toastTitles()).toEqual([]);
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('passes the address and reference on from the forgotten-password step', async () => {
    const page = await screenPage('/forgot-password');
    fireEvent.change(screen.getByLabelText(en.auth.email), { target: { value: USERS.free.email } });
    fireEvent.click(screen.getByRole('button', { name: en.auth.send_code }));
    await page.flush();
    expect(page.path()).toBe('/verify-otp');
    expect(page.search()).toEqual({ email: USERS.free.email, refCode: expect.stringMatching(/^\w{6}$/), flow: 'reset-password' });
  });

  async function codeStep() {
    const email = 'fresh@zolve.example.test';
    const page = await screenPage('/request-otp');
    fireEvent.change(screen.getByLabelText(en.auth.email), { target: { value: email } });
    fireEvent.click(screen.getByRole('button', { name: en.common.continue }));
    await page.flush();
    expect(page.path()).toBe('/verify-otp');
    return { page, email, input: () => screen.getByLabelText(en.auth.enter_verification_code) as HTMLInputElement };
  }

  it('sends on the sixth digit; a wrong code empties the input and shows the message until typing', async () => {
    const { page, email, input } = await codeStep();
    const right = page.api.otpFor(email)!;
    const wrong = right === '000000' ? '111111' : '000000';
    fireEvent.change(input(), { target: { value: wrong.slice(0, 5) } });
    await page.flush();
    expect(page.api.log.filter((e) => e.path === '/auth/verify-otp')).toHaveLength(0);
    fireEvent.change(input(), { target: { value: wrong } });
    await page.flush();
    expect(input().value).toBe('');
    expect(screen.getByRole('alert').textContent).toBe('The code is invalid or has expired.');
    fireEvent.change(input(), { target: { value: right[0] } });
    expect(screen.queryByRole('alert')).toBeNull();
    fireEvent.change(input(), { target: { value: right } });
    await page.flush();
    expect(page.path()).toBe('/register');
    expect(page.search().otp_reference_code).toEqual(expect.any(String));
  });

  it('allows a resend only after 60 s, then counts down again with the new reference', async () => {
    const { page } = await codeStep();
    const resend = () => screen.getByRole('button', { name: en.auth.resend });
    const firstRef = page.search().refCode;
    expect(screen.getByText(en.auth.ref_code + String(firstRef))).toBeTruthy();
    expect(resend().hasAttribute('disabled')).toBe(true);
    expect(screen.getByText(/in 01:00$/)).toBeTruthy();
    await page.flush(59_000);
    expect(resend().hasAttribute('disabled')).toBe(true);
    expect(screen.getByText(/in 00:01$/)).toBeTruthy();
    await page.flush(1_000);
    expect(resend().hasAttribute('disabled')).toBe(false);
    fireEvent.click(resend());
    await page.flush();
    expect(page.search().refCode).not.toBe(firstRef);
    expect(resend().hasAttribute('disabled')).toBe(true);
    expect(screen.getByText(/in 01:00$/)).toBeTruthy();
  });

  it('shows a failed resend under its line', async () => {
    const { page } = await codeStep();
    await page.flush(60_000);
    page.api.failNext('/auth/request-otp', { kind: 'transport' });
    fireEvent.click(screen.getByRole('button', { name: en.auth.resend }));
    await page.flush(2_000);
    expect(screen.getByText(en.auth.otp_resend_failed)).toBeTruthy();
  });
});
