import axios from 'axios';
import { useNavigate } from '@tanstack/react-router';
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';

import { useForm } from '../account/form';
import { twoDigitTime } from '../account/two-digit-time';
import { ApiError } from '../api/api-error';
import { FormHeader } from '../ui/Field';
import { authApi, type OtpFlow, sendCodeFor } from './auth-api';

export const RESEND_AFTER_S = 60;
const CODE_LENGTH = 6;

// Seconds left of a count-down that restarts whenever `restartKey` changes.
function useCountdown(seconds: number, restartKey: number): number {
  const [left, setLeft] = useState(seconds);
  useEffect(() => {
    const endsAt = Date.now() + seconds * 1000;
    setLeft(seconds);
    const timer = setInterval(() => {
      const next = Math.max(0, Math.ceil((endsAt - Date.now()) / 1000));
      setLeft(next);
      if (next === 0) clearInterval(timer);
    }, 1000);
    return () => clearInterval(timer);
  }, [seconds, restartKey]);
  return left;
}

export interface VerifyOtpSearch {
  email: string;
  refCode: string;
  flow: OtpFlow;
}

export function VerifyOtp({ search }: { search: VerifyOtpSearch }) {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const form = useForm({ otp: '' });
  const [round, setRound] = useState(0);
  const left = useCountdown(RESEND_AFTER_S, round);
  const [resending, setResending] = useState(false);
  const [resendError, setResendError] = useState<string | null>(null);

  async function verify(otp: string) {
    const answer = await form.submit(() => authApi.verifyOtp(search.email, otp));
    const reference = answer?.data?.otp_reference_code;
    if (typeof reference === 'string' && reference !== '') {
      const to = search.flow === 'reset-password' ? '/reset-password' : '/register';
      void navigate({ to, search: { otp_reference_code: reference }, replace: true });
      return;
    }
    // The code is typed again from the start; the message stays until then.
    form.setValue('otp', '', true);
  }

  async function resend() {
    if (resending || left > 0) return;
    setResending(true);
    setResendError(null);
    try {
      const response = await sendCodeFor(search.flow, search.email);
      const body = response.data;
      if (body?.success !== true) {
        setResendError(body?.message || t('auth.otp_resend_failed'));
        return;
      }
      const refCode = body.data?.ref_code;
      if (typeof refCode === 'string' && refCode !== '') {
        void navigate({ to: '/verify-otp', search: { ...search, refCode }, replace: true });
      }
      setRound((n) => n + 1);
    } catch (error) {
      const answered = error instanceof ApiError || (axios.isAxiosError(error) && error.response);
      const message = error instanceof ApiError ? error.message : '';
      setResendError(answered && message ? message : t('auth.otp_resend_failed'));
    } finally {
      setResending(false);
    }
  }

  const counting = left > 0;
  return (
    <main className="form-screen">
      <FormHeader
        title={t('auth.verify_email')}
        description={
          <>
            {t('auth.verify_email_description')}
            <br />
            <strong>{search.email}</strong>
          </>
        }
      />
      <div className="field">
        <label htmlFor="otp">{t('auth.enter_verification_code')}</label>
        <input
          id="otp"
          className="code-input"
          inputMode="numeric"
          autoComplete="one-time-code"
          maxLength={CODE_LENGTH}
          value={form.values.otp}
          disabled={form.busy}
          aria-invalid={form.errors.otp ? true : undefined}
          onChange={(event) => {
            const otp = event.target.value.replace(/\D/g, '').slice(0, CODE_LENGTH);
            form.setValue('otp', otp);
            if (otp.length === CODE_LENGTH) void verify(otp);
          }}
        />
        {form.errors.otp && (
          <p className="field-error" role="alert">
            {form.errors.otp}
          </p>
        )}
        {search.refCode && (
          <p className="muted">
            {t('auth.ref_code')}
            {search.refCode}
          </p>
        )}
      </div>
      <p className="form-line">
        {t('auth.didnt_receive_code')}{' '}
        <button type="button" className="link-button" disabled={counting || resending} onClick={() => void resend()}>
          {t(resending ? 'auth.resending' : 'auth.resend')}
        </button>
        {counting && ` ${t('common.in')} ${twoDigitTime(left)}`}
      </p>
      {resendError && <p className="error-text">{resendError}</p>}
    </main>
  );
}
