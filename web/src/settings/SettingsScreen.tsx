import { useQuery } from '@tanstack/react-query';
import { Link } from '@tanstack/react-router';
import { type ReactNode, useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';

import { useCameraPermission } from '../account/camera-permission';
import { copyWithToast } from '../account/copy-text';
import { useRefetchOnFocus } from '../account/refetch-on-focus';
import { expandBypass, useBypassPresetsStore, useBypassSettingsStore } from '../bypass/bypass-store';
import { PlanBadge, copyUid } from '../home/HomeHeader';
import { LanguageList } from '../i18n/LanguageList';
import { buildSettings } from '../platform/build-settings';
import { getAppVersion } from '../platform/desktop-bootstrap';
import { getDeviceInfo } from '../platform/device-info';
import { meQuery } from '../shell/account-queries';
import { daysRemaining, planOf, shortDate, useUserStore } from '../shell/user-store';
import { BusyButton } from '../ui/Field';
import { Icon } from '../ui/Icon';
import { confirmDeleteAccount, confirmSignOut } from './account-actions';
import { modelName, shortDeviceId } from './device-id';
import './settings.css';

function Section({ title, children, footer }: { title: string; children: ReactNode; footer?: string }) {
  return (
    <section className="settings-section">
      <h2>{title}</h2>
      <div className="settings-card">{children}</div>
      {footer && <p className="settings-footer">{footer}</p>}
    </section>
  );
}

function Row({ label, value, onClick, to, href, hint }: { label: string; value?: ReactNode; hint?: string; onClick?: () => void; to?: string; href?: string }) {
  const body = (
    <>
      <span className="settings-row-text">
        <span>{label}</span>
        {hint && <small>{hint}</small>}
      </span>
      {value !== undefined && <span className="settings-row-value">{value}</span>}
      {(to || href) && <Icon name={href ? 'external-link' : 'chevron-right'} size={16} />}
    </>
  );
  if (to) {
    return (
      <Link className="settings-row" to={to}>
        {body}
      </Link>
    );
  }
  if (href) {
    return (
      <a className="settings-row" href={href} target="_blank" rel="noopener noreferrer">
        {body}
      </a>
    );
  }
  if (onClick) {
    return (
      <button type="button" className="settings-row" onClick={onClick}>
        {body}
      </button>
    );
  }
  return <div className="settings-row">{body}</div>;
}

type HwidState = { kind: 'loading' } | { kind: 'known'; id: string } | { kind: 'unknown' };

function useDevice() {
  const [hwid, setHwid] = useState<HwidState>({ kind: 'loading' });
  const [info, setInfo] = useState<{ model?: string; osVersion?: string }>({});
  useEffect(() => {
    let live = true;
    getDeviceInfo().then(
      (device) => {
        if (!live) return;
        setInfo(device);
        setHwid(device.hwid ? { kind: 'known', id: device.hwid } : { kind: 'unknown' });
      },
      () => live && setHwid({ kind: 'unknown' }),
    );
    return () => {
      live = false;
    };
  }, []);
  return { hwid, info };
}

export function SettingsScreen() {
  const { t } = useTranslation();
  const user = useUserStore((s) => s.user);
  const me = useQuery(meQuery);
  useRefetchOnFocus(() => void me.refetch());
  const plan = planOf(user);
  const days = daysRemaining(plan);
  const bypass = useBypassSettingsStore((s) => s.settings);
  const bySlug = useBypassPresetsStore((s) => s.bySlug);
  const bypassCount = expandBypass(bypass, bySlug).length;
  const { hwid, info } = useDevice();
  const camera = useCameraPermission();
  const [signingOut, setSigningOut] = useState(false);
  const [deleting, setDeleting] = useState(false);
  const email = user?.email;
  const initial = (email?.split('@')[0]?.[0] ?? '').toUpperCase();

  return (
    <main className="screen settings">
      <h1>{t('settings.title')}</h1>
      <Section title={t('settings.account')}>
        <div className="account-card">
          <span className="avatar" aria-hidden>
            {initial || '-'}
          </span>
          <div className="account-text">
            <button type="button" className="link-button email" disabled={!email} onClick={() => email && void copyWithToast(email, 'settings.email_copied', 'settings.email_copy_failed')}>
              {email ?? '-'}
            </button>
            <PlanBadge />
          </div>
          <BusyButton type="button" className="button ghost" busy={signingOut} onClick={() => void confirmSignOut(setSigningOut)}>
            {t('settings.sign_out')}
          </BusyButton>
        </div>
        <Row label={t('settings.uid')} value={user?.uid ?? '-'} onClick={user?.uid ? () => void copyUid(user.uid!) : undefined} />
        <Row label={t(user?.hasPassword ? 'settings.change_password' : 'settings.set_password')} to="/settings/change-password" />
      </Section>

      <Section title={t('settings.subscription')}>
        {plan && (
          <div className="plan-card">
            <div className="plan-title">
              <strong>{plan.name ?? t('common.premium')}</strong>
              <span className="plan-active">{t('settings.active')}</span>
              {days > 0 && (
                <span className="plan-days">
                  {days} {t('settings.days_left')}
                </span>
              )}
            </div>
            <Row label={t('settings.starts')} value={shortDate(plan.starts_at)} />
            <Row label={t('settings.expires')} value={shortDate(plan.expires_at)} />
          </div>
        )}
        <Row label={t('subscription.buy_on_telegram')} href={buildSettings.LINK_PLAN_PURCHASE} />
      </Section>

      <Section title={t('settings.device')}>
        <Row label={t('settings.os_version')} value={info.osVersion ?? '-'} />
        <Row label={t('settings.model_name')} value={modelName(info.model)} />
        <Row
          label={t('settings.device_id')}
          value={hwid.kind === 'known' ? shortDeviceId(hwid.id) : t(hwid.kind === 'loading' ? 'common.loading' : 'common.unknown')}
          onClick={hwid.kind === 'known' ? () => void copyWithToast(hwid.id, 'settings.device_id_copied', 'settings.device_id_copy_failed') : undefined}
        />
      </Section>

      <Section title={t('bypass_domains.section_title')}>
        <Row
          label={t('bypass_domains.row_label')}
          hint={t('bypass_domains.row_hint')}
          value={bypass.enabled ? t('bypass_domains.domains_count', { count: bypassCount }) : t('bypass_domains.disabled')}
          to="/settings/bypass-domains"
        />
      </Section>

      <Section title={t('settings.language')}>
        <LanguageList />
      </Section>

      <Section title={t('permissions.title')} footer={t('permissions.footer')}>
        <Row
          label={t('permissions.camera')}
          hint={t('permissions.camera_description')}
          value={
            camera.state === 'pending' || camera.state === 'unknown' ? undefined : (
              <span className={`permission-badge ${camera.state === 'granted' ? 'allowed' : ''}`}>
                {t(camera.state === 'granted' ? 'permissions.allowed' : 'permissions.not_allowed')}
              </span>
            )
          }
          onClick={camera.state === 'denied' || camera.state === 'prompt' ? () => void camera.ask() : undefined}
        />
      </Section>

      <Section title={t('settings.support')}>
        <Row label={t('support.title')} to="/support" />
        <Row label={t('settings.privacy_policy')} href={buildSettings.LINK_PRIVACY_POLICY} />
        <Row label={t('settings.terms_and_conditions')} href={buildSettings.LINK_TERMS} />
      </Section>

      <BusyButton type="button" className="button destructive delete-account" busy={deleting} onClick={() => void confirmDeleteAccount(setDeleting)}>
        {t('settings.delete_account')}
      </BusyButton>
      <p className="settings-version">
        {t('settings.version')} {getAppVersion()}
      </p>
    </main>
  );
}
