import { useTranslation } from 'react-i18next';

import { containsBurmese } from '../i18n/languages';
import { knownDeviceInfo } from '../platform/device-info';
import { useAuthStore } from '../stores/auth-store';
import { Icon } from '../ui/Icon';
import { UpdateDialog } from '../update/UpdateDialog';
import {
  closeDialog,
  closeErrorDialog,
  type DialogAction,
  toast,
  useDialogStore,
  useErrorDialogStore,
  useLoadingStore,
  useToastStore,
} from './dialog-service';
import { openRoute } from './navigation';
import { renderText, tr } from './text';
import { useUserStore } from './user-store';
import './overlays.css';

function GlobalDialog() {
  const { t } = useTranslation();
  const current = useDialogStore((s) => s.current);
  if (!current) return null;
  // Every non-ghost action first; the first ghost (else the first) takes focus.
  const ordered = [...current.actions.filter((a) => a.variant !== 'ghost'), ...current.actions.filter((a) => a.variant === 'ghost')];
  const focused: DialogAction | undefined = current.actions.find((a) => a.variant === 'ghost') ?? current.actions[0];
  return (
    <div
      className="overlay-backdrop"
      onClick={(event) => event.target === event.currentTarget && closeDialog({ dismissed: true })}
      onKeyDown={(event) => event.key === 'Escape' && closeDialog({ dismissed: true })}
    >
      <div className="dialog-card" role="alertdialog" aria-modal="true" aria-labelledby="dialog-title" aria-describedby="dialog-message" key={current.id}>
        <Icon name={current.icon ?? 'info'} size={32} />
        <h2 id="dialog-title">{renderText(t, current.title)}</h2>
        <p id="dialog-message" className="dialog-message">
          {renderText(t, current.message)}
        </p>
        <div className="dialog-actions">
          {ordered.map((action, index) => (
            <button
              key={index}
              type="button"
              className={`button ${action.variant ?? 'primary'}`}
              autoFocus={action === focused}
              onClick={() => closeDialog({ action })}
            >
              {renderText(t, action.label)}
            </button>
          ))}
        </div>
      </div>
    </div>
  );
}

function CopyableErrorDialog() {
  const { t } = useTranslation();
  const current = useErrorDialogStore((s) => s.current);
  const signedIn = useAuthStore((s) => s.isAuthenticated);
  // Drawn from the store, so the line appears when the account's answer
  // arrives while the dialog is up.
  const uid = useUserStore((s) => s.user?.uid);
  if (!current) return null;
  const message = renderText(t, current.message);
  const details: Array<[string, string]> = [];
  if (signedIn && (typeof uid === 'string' || typeof uid === 'number') && uid !== '') details.push([t('home.account_id'), String(uid)]);
  const hwid = knownDeviceInfo()?.hwid;
  if (hwid) details.push([t('common.hwid'), hwid]);
  const detailText = details.map(([label, value]) => `${label}: ${value}`).join('\n');

  async function copy() {
    try {
      await navigator.clipboard.writeText(detailText ? `${message}\n${detailText}` : message);
      toast.success(tr('common.copied'));
    } catch {
      toast.error(tr('common.error'), tr('common.copy_failed'));
    }
  }

  const primary = current.primaryAction;
  const support = () => {
    closeErrorDialog();
    openRoute('/guest-support');
  };
  return (
    <div className="overlay-backdrop">
      <div className="dialog-card" role="alertdialog" aria-modal="true" aria-labelledby="error-dialog-title" aria-describedby="error-dialog-message" key={current.id}>
        <Icon name="alert-circle" size={32} />
        <h2 id="error-dialog-title">{renderText(t, current.title ?? tr('common.error'))}</h2>
        <p id="error-dialog-message" className="dialog-message">
          {message}
        </p>
        {detailText && <pre className="dialog-details">{detailText}</pre>}
        <div className="dialog-actions">
          <button type="button" className="button ghost" onClick={() => void copy()}>
            {t('common.copy')}
          </button>
          {primary && (
            <button
              type="button"
              className="button primary"
              onClick={() => {
                closeErrorDialog();
                primary.onPress();
              }}
            >
              {renderText(t, primary.label)}
            </button>
          )}
          <button type="button" className={`button ${primary ? 'ghost' : 'primary'}`} onClick={support}>
            {t('support.title')}
          </button>
          <button type="button" className="button ghost" autoFocus onClick={closeErrorDialog}>
            {t('common.ok')}
          </button>
        </div>
      </div>
    </div>
  );
}

const TOAST_ICONS = { success: 'check-circle', error: 'alert-circle', warning: 'alert-triangle', info: 'info' } as const;

function Toasts() {
  const { t } = useTranslation();
  const toasts = useToastStore((s) => s.toasts);
  return (
    <div className="toast-area" role="status" aria-live="polite">
      {toasts.map((item) => {
        const title = renderText(t, item.title);
        const description = item.description === undefined ? '' : renderText(t, item.description);
        return (
          <div key={item.id} className={`toast ${item.kind}`}>
            <Icon name={TOAST_ICONS[item.kind]} />
            <div>
              <div className={`toast-title${containsBurmese(title) ? ' burmese' : ''}`}>{title}</div>
              {description && (
                <div className={`toast-description${containsBurmese(description) ? ' burmese' : ''}`}>{description}</div>
              )}
            </div>
          </div>
        );
      })}
    </div>
  );
}

function LoadingOverlay() {
  const { t } = useTranslation();
  const { busy, message } = useLoadingStore();
  if (!busy) return null;
  return (
    <div className="overlay-backdrop" aria-busy="true">
      <div className="dialog-card" role="status">
        <div className="spinner" />
        <p className="dialog-message">{renderText(t, message ?? tr('common.loading'))}</p>
      </div>
    </div>
  );
}

// Mounted once above every route, in this order: toasts, the copyable error
// dialog, the update dialog, the global dialog and the loading overlay.
export function ShellOverlays() {
  return (
    <>
      <Toasts />
      <CopyableErrorDialog />
      <UpdateDialog />
      <GlobalDialog />
      <LoadingOverlay />
    </>
  );
}
