import { useQuery, useQueryClient } from '@tanstack/react-query';
import { Link } from '@tanstack/react-router';
import { useTranslation } from 'react-i18next';

import { askConfirm } from '../account/confirm';
import { NO_FIELDS, sendForm } from '../account/form';
import { useRefetchOnFocus } from '../account/refetch-on-focus';
import { toast } from '../shell/dialog-service';
import { tr } from '../shell/text';
import { useUserStore } from '../shell/user-store';
import { Icon, type IconName } from '../ui/Icon';
import { ScreenHeader } from '../ui/ScreenHeader';
import { deviceLimitOf, limitState } from './device-limit';
import { type Device, devicesQuery, revokeDevice } from './devices-api';
import './devices.css';

function iconOf(os: string | undefined): IconName {
  if (os === 'Windows' || os === 'macOS') return 'monitor';
  if (os === 'iPadOS') return 'tablet';
  return 'smartphone';
}

function LimitCard({ count, limit }: { count: number; limit: number }) {
  const { t } = useTranslation();
  const state = limitState(count, limit);
  return (
    <section className={`limit-card ${state.kind}`}>
      <div className="limit-title">
        <span>{t('sessions.device_limit')}</span>
        <span className="limit-badge">
          {count}/{limit}
        </span>
      </div>
      <div className="limit-bar" role="progressbar" aria-label={t('sessions.device_limit')} aria-valuemin={0} aria-valuemax={limit} aria-valuenow={Math.min(count, limit)}>
        <span style={{ width: `${Math.min(100, (count / limit) * 100)}%` }} />
      </div>
      <p>{state.kind === 'below' ? t(state.textKey, { count: state.count }) : t(state.textKey)}</p>
    </section>
  );
}

export function DevicesScreen() {
  const { t } = useTranslation();
  const queryClient = useQueryClient();
  const devices = useQuery({ ...devicesQuery, refetchOnMount: 'always' });
  useRefetchOnFocus(() => void devices.refetch());
  const limit = deviceLimitOf(useUserStore((s) => s.user));

  async function revoke(device: Device) {
    const confirmed = await askConfirm({
      title: tr('sessions.revoke_session'),
      message: tr('sessions.revoke_description', { deviceModel: device.device_model ?? '' }),
      confirmLabel: tr('sessions.revoke_button'),
      destructive: true,
    });
    if (!confirmed) return;
    const answer = await sendForm(() => revokeDevice(device.id), NO_FIELDS);
    if (!answer) return;
    await queryClient.invalidateQueries({ queryKey: devicesQuery.queryKey });
    toast.success(answer.message || tr('toast.device_revoked'));
  }

  return (
    <main className="screen devices">
      <ScreenHeader title={t('sessions.title')}>
        <Link className="button ghost" to="/qr-login-approve" aria-label={t('auth.login_another_device')}>
          <Icon name="maximize" />
          <span>{t('auth.login_another_device')}</span>
        </Link>
      </ScreenHeader>
      {devices.isPending ? (
        <span className="spinner" role="status" aria-label={t('common.loading')} />
      ) : devices.isError && !devices.data ? (
        <div className="load-failed">
          <p>{t('sessions.error_loading')}</p>
          <button type="button" className="button" onClick={() => void devices.refetch()}>
            {t('common.retry')}
          </button>
        </div>
      ) : (
        <>
          <LimitCard count={devices.data.length} limit={limit} />
          <section>
            <h2 className="manage-title">{t('sessions.manage_title')}</h2>
            <p className="muted">{t('sessions.manage_description')}</p>
            <ul className="device-list">
              {devices.data.map((device) => (
                <li key={String(device.id)} className="device-row">
                  <Icon name={iconOf(device.os)} size={22} />
                  <span className="device-text">
                    <span>{device.device_model ?? '-'}</span>
                    <small>{[device.os, device.os_version].filter(Boolean).join(' ')}</small>
                  </span>
                  {device.is_current_device ? (
                    <span className="chip current">{t('sessions.this_device')}</span>
                  ) : (
                    <button type="button" className="button ghost" onClick={() => void revoke(device)}>
                      {t('sessions.revoke_button')}
                    </button>
                  )}
                </li>
              ))}
            </ul>
          </section>
        </>
      )}
    </main>
  );
}
