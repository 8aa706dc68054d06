import { useQuery } from '@tanstack/react-query';
import { useNavigate } from '@tanstack/react-router';
import { useTranslation } from 'react-i18next';

import { copyWithToast } from '../account/copy-text';
import { unreadBadge, unreadCountQuery } from '../shell/account-queries';
import { isPlanKnown, isPremium, useUserStore } from '../shell/user-store';
import { Icon } from '../ui/Icon';

export function PlanBadge() {
  const { t } = useTranslation();
  const user = useUserStore((s) => s.user);
  if (!isPlanKnown(user)) return null;
  const premium = isPremium(user);
  return (
    <span className={`plan-badge ${premium ? 'premium' : 'free'}`}>
      <Icon name={premium ? 'award' : 'shield'} size={12} />
      {t(premium ? 'common.badge_premium' : 'common.badge_free')}
    </span>
  );
}

export function copyUid(uid: string): Promise<void> {
  return copyWithToast(uid, 'settings.uid_copied', 'settings.uid_copy_failed');
}

export function HomeHeader() {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const uid = useUserStore((s) => s.user?.uid);
  const unread = useQuery(unreadCountQuery);
  const badge = unreadBadge(unread.data ?? 0);
  return (
    <header className="home-header">
      <span className="logo">
        <Icon name="shield" size={32} />
      </span>
      <div className="home-title">
        <span className="app-name">{t('common.app_name')}</span>
        <span className="home-account">
          {uid && (
            <button type="button" className="uid" title={t('settings.uid')} onClick={() => void copyUid(uid)}>
              {uid}
            </button>
          )}
          <PlanBadge />
        </span>
      </div>
      <button type="button" className="bell" aria-label={t('tabs.notifications')} onClick={() => void navigate({ to: '/notifications' })}>
        <Icon name="bell" size={22} />
        {badge && <span className="unread">{badge}</span>}
      </button>
    </header>
  );
}
