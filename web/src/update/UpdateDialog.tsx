import { useState } from 'react';
import { useTranslation } from 'react-i18next';

import { Icon } from '../ui/Icon';
import { installUpdate } from './install-update';
import { postponeUpdate } from './update-check';
import { useUpdateStore } from './update-state';
import './update.css';

// The update on offer, above every screen. A soft update can be postponed
// (Later, Escape or a click beside the card); a required one only installed.
export function UpdateDialog() {
  const { t } = useTranslation();
  const state = useUpdateStore((s) => s.state);
  const [installing, setInstalling] = useState(false);
  if (state.kind === 'none') return null;
  const hard = state.kind === 'hard';
  const closable = !hard && !installing;
  const close = () => {
    if (closable) postponeUpdate();
  };
  const install = async () => {
    if (installing) return;
    setInstalling(true);
    // On success the program quits; the button stays busy until then.
    if (!(await installUpdate(state))) setInstalling(false);
  };
  return (
    <div
      className="overlay-backdrop update-dialog"
      onClick={(event) => event.target === event.currentTarget && close()}
      onKeyDown={(event) => event.key === 'Escape' && close()}
    >
      <div className="dialog-card" role="alertdialog" aria-modal="true" aria-labelledby="update-title" aria-describedby="update-message">
        <Icon name={hard ? 'alert-triangle' : 'info'} size={32} />
        <h2 id="update-title">{hard ? t('desktop_update.required_title') : t('desktop_update.title', { version: state.version })}</h2>
        <div id="update-message" className="dialog-message">
          {hard && <p>{t('desktop_update.required_message')}</p>}
          {state.notes && <p className="update-notes">{state.notes}</p>}
        </div>
        <div className="dialog-actions">
          <button type="button" className="button primary" autoFocus aria-busy={installing} disabled={installing} onClick={() => void install()}>
            {installing ? t('desktop_update.installing') : t('desktop_update.install')}
          </button>
          {!hard && !installing && (
            <button type="button" className="button ghost" onClick={close}>
              {t('desktop_update.later')}
            </button>
          )}
        </div>
      </div>
    </div>
  );
}
