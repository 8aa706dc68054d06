import { Link, useRouter } from '@tanstack/react-router';
import type { ReactNode } from 'react';
import { useTranslation } from 'react-i18next';

import { buildSettings } from '../platform/build-settings';
import { useAuthStore } from '../stores/auth-store';
import { Icon, type IconName } from '../ui/Icon';
import { daysRemaining, isPremium, planOf, useUserStore } from './user-store';
import './support.css';

// A link out of the page: the desktop program opens it in the system browser.
function ExternalRow({ href, icon, title, detail, highlight }: { href: string; icon: IconName; title: string; detail?: string; highlight?: boolean }) {
  return (
    <a className={`support-row${highlight ? ' highlight' : ''}`} href={href} target="_blank" rel="noopener noreferrer">
      <Icon name={icon} />
      <span className="support-text">
        <span>{title}</span>
        {detail && <small>{detail}</small>}
      </span>
      <Icon name="external-link" size={14} />
    </a>
  );
}

function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="support-section">
      <h2>{title}</h2>
      {children}
    </section>
  );
}

export function SupportContent({ guest = false }: { guest?: boolean }) {
  const { t } = useTranslation();
  const router = useRouter();
  const signedIn = useAuthStore((s) => s.isAuthenticated) && !guest;
  const user = useUserStore((s) => s.user);
  const premium = isPremium(user);
  const days = daysRemaining(planOf(user));
  return (
    <main className="screen support">
      <header className="support-header">
        {guest && (
          <button type="button" className="back" aria-label={t('common.back')} onClick={() => (router.history.canGoBack() ? router.history.back() : void router.navigate({ to: '/login', replace: true }))}>
            <Icon name="chevron-right" />
          </button>
        )}
        <h1>{t('support.title')}</h1>
      </header>
      {signedIn && user && (
        <Section title={t(premium ? 'support.renew' : 'support.buy')}>
          <ExternalRow
            href={buildSettings.LINK_PLAN_PURCHASE}
            icon="send"
            highlight
            title={t(premium ? 'support.renew_plan_telegram' : 'support.buy_plan_telegram')}
            detail={t(premium ? 'support.renew_plan_telegram_description' : 'support.buy_plan_telegram_description')}
          />
          {premium && days > 0 && (
            <span className={`days-badge${days <= 7 ? ' warning' : ''}`}>{t('settings.days_remaining', { count: days })}</span>
          )}
        </Section>
      )}
      <Section title={t('support.contact')}>
        <ExternalRow href={buildSettings.LINK_TELEGRAM_SUPPORT} icon="send" title={t('support.telegram')} />
        <ExternalRow href={buildSettings.LINK_MESSENGER} icon="message-circle" title={t('support.messenger')} />
        {signedIn && (
          <Link className="support-row" to="/support/speed-test">
            <Icon name="activity" />
            <span className="support-text">
              <span>{t('speed_test.title')}</span>
              <small>{t('speed_test.hint')}</small>
            </span>
            <Icon name="chevron-right" size={14} />
          </Link>
        )}
      </Section>
      <Section title={t('support.announcements')}>
        <ExternalRow href={buildSettings.LINK_FACEBOOK} icon="facebook" title={t('support.facebook')} />
        <ExternalRow href={buildSettings.LINK_TELEGRAM_GROUP} icon="users" title={t('support.telegram_group')} />
        <ExternalRow href={buildSettings.LINK_TELEGRAM_CHANNEL} icon="radio" title={t('support.telegram_channel')} />
      </Section>
    </main>
  );
}
