import { useQueryClient } from '@tanstack/react-query';
import { useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';

import { askConfirm } from '../account/confirm';
import { useSignedOutRedirect } from '../account/signed-out-redirect';
import { devicesQuery } from '../devices/devices-api';
import { emitDialog, toast } from '../shell/dialog-service';
import { renderText, type ShownText, tr } from '../shell/text';
import { ScreenHeader, useGoBack } from '../ui/ScreenHeader';
import { ApproveGate, ScanGate } from './approve-gates';
import { approveOutcome } from './approve-outcome';
import { approveQr } from './qr-api';
import { codeFromText } from './qr-code-text';
import { readQrFromFile } from './qr-reader';
import { Scanner } from './Scanner';
import '../ui/form.css';
import './qr.css';

type Tab = 'scanner' | 'code';
const CODE_LENGTH = 6;

export function QrApproveScreen() {
  const { t } = useTranslation();
  const queryClient = useQueryClient();
  useSignedOutRedirect();
  const [tab, setTab] = useState<Tab>('scanner');
  const [code, setCode] = useState('');
  const [error, setError] = useState<ShownText | null>(null);
  const [approving, setApproving] = useState(false);
  const gate = useRef(new ApproveGate());
  const scans = useRef(new ScanGate());

  function reset() {
    setTab('scanner');
    setCode('');
    setError(null);
  }

  const leave = useGoBack('/sessions');

  function approved() {
    const close = () => {
      reset();
      void queryClient.invalidateQueries({ queryKey: devicesQuery.queryKey });
      leave();
    };
    emitDialog({
      title: tr('auth.device_approved'),
      message: tr('auth.device_approved_description'),
      icon: 'check-circle',
      actions: [{ label: tr('common.ok'), onPress: close }],
      onDismiss: close,
    });
  }

  // A complete code is sent only after the user has seen it and confirmed:
  // approving signs in whichever device shows that code.
  async function attempt(next: string) {
    const current = gate.current;
    if (!current.admits(next, Date.now())) return;
    current.running = true;
    setApproving(true);
    try {
      const confirmed = await askConfirm({
        title: tr('auth.qr_approve_confirm_title'),
        message: tr('auth.qr_approve_confirm_message', { code: next }),
        confirmLabel: tr('auth.qr_approve_confirm'),
        icon: 'alert-triangle',
      });
      if (!confirmed) return;
      current.sent(next, Date.now());
      let outcome;
      try {
        outcome = approveOutcome({ body: (await approveQr(next)).data });
      } catch (failure) {
        outcome = approveOutcome({ error: failure });
      }
      if (outcome.kind === 'approved') approved();
      else if (outcome.kind === 'error') {
        setError(outcome.text);
        setCode('');
      }
    } finally {
      current.running = false;
      setApproving(false);
    }
  }

  // A text read by the camera or from a file goes to the Code tab.
  function takeRead(text: string) {
    setTab('code');
    const found = codeFromText(text);
    if (found === null) {
      setCode('');
      setError(tr('auth.qr_error_not_found'));
      return;
    }
    setCode(found);
    setError(null);
    void attempt(found);
  }

  function onScan(text: string) {
    if (!scans.current.admits(text, Date.now(), gate.current.running)) return;
    takeRead(text);
  }

  async function onFile(file: File) {
    if (gate.current.running) return;
    const result = await readQrFromFile(file);
    if (result.kind === 'unreadable') toast.error(tr('auth.qr_image_read_failed'));
    else if (result.kind === 'no-code') toast.error(tr('auth.qr_image_no_code'));
    else takeRead(result.text);
  }

  return (
    <main className="screen qr-approve">
      <div className="form-screen">
        <ScreenHeader title={t('auth.scan_qr_title')} onBack={leave} />
        <div className="qr-tabs" role="tablist">
          <button type="button" role="tab" aria-selected={tab === 'scanner'} onClick={() => setTab('scanner')}>
            {t('auth.qr_tab_scanner')}
          </button>
          <button type="button" role="tab" aria-selected={tab === 'code'} onClick={() => setTab('code')}>
            {t('auth.qr_tab_manual')}
          </button>
        </div>
        {tab === 'scanner' ? (
          <Scanner onRead={onScan} onFile={(file) => void onFile(file)} />
        ) : (
          <div className="field">
            <label htmlFor="approve-code">{t('auth.enter_code_manually')}</label>
            <input
              id="approve-code"
              className="text-input approve-code"
              autoComplete="off"
              autoCapitalize="characters"
              spellCheck={false}
              maxLength={CODE_LENGTH}
              value={code}
              disabled={approving}
              aria-invalid={error ? true : undefined}
              onChange={(event) => {
                const next = event.target.value.replace(/[^a-z0-9]/gi, '').toUpperCase().slice(0, CODE_LENGTH);
                setCode(next);
                setError(null);
                if (next.length === CODE_LENGTH) void attempt(next);
              }}
            />
            {error && (
              <p className="field-error" role="alert">
                {renderText(t, error)}
              </p>
            )}
          </div>
        )}
        <section className="qr-steps">
          <h2>{t('auth.qr_approve_steps_title')}</h2>
          <ol>
            <li>{t('auth.qr_approve_step_1')}</li>
            <li>{t('auth.qr_approve_step_2')}</li>
          </ol>
        </section>
      </div>
    </main>
  );
}
