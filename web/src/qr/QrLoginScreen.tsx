import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';

import { twoDigitTime } from '../account/two-digit-time';
import { signInWithToken } from '../auth/sign-in';
import { log } from '../platform/diagnostics';
import { FormHeader } from '../ui/Field';
import { generateQr, pollQr } from './qr-api';
import { QrCodeImage } from './QrCodeImage';
import { QrLoginSession, type QrLoginView } from './qr-login-session';
import './qr.css';

export function QrLoginScreen() {
  const { t } = useTranslation();
  const [view, setView] = useState<QrLoginView>({ phase: 'generating', code: null, secondsLeft: 0 });
  const session = useRef<QrLoginSession | null>(null);
  useEffect(() => {
    const current = new QrLoginSession({
      generate: generateQr,
      poll: pollQr,
      onChange: setView,
      onApproved: signInWithToken,
      onPollError: (error) => log.warn('[qr-login poll]', error),
    });
    session.current = current;
    current.start();
    return () => current.stop();
  }, []);

  return (
    <main className="form-screen qr-login">
      <FormHeader title={t('auth.login_with_qr')} />
      {view.phase === 'failed' ? (
        <div className="load-failed">
          <p className="error-text">{t('auth.qr_generate_failed')}</p>
          <button type="button" className="button" onClick={() => session.current?.retry()}>
            {t('common.retry')}
          </button>
        </div>
      ) : (
        <div className="qr-box" aria-busy={view.phase === 'generating' || undefined}>
          {view.code && <QrCodeImage text={view.code} label={view.code} />}
          {view.code && (
            <>
              <p className="qr-code-text" data-testid="qr-code">
                {view.code}
              </p>
              <p className="muted">
                {t('auth.qr_code_expires_in')} {twoDigitTime(view.secondsLeft)}
              </p>
            </>
          )}
          {view.phase === 'generating' && (
            <div className="qr-loading" role="status">
              <span className="spinner" aria-hidden />
              {t('auth.generating_qr_code')}
            </div>
          )}
        </div>
      )}
      <section className="qr-steps">
        <h2>{t('auth.qr_login_steps_title')}</h2>
        <ol>
          <li>{t('auth.qr_login_step_1')}</li>
          <li>{t('auth.qr_login_step_2')}</li>
          <li>{t('auth.qr_login_step_3')}</li>
        </ol>
      </section>
    </main>
  );
}
