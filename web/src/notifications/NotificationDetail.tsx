import { useInfiniteQuery, useQueryClient } from '@tanstack/react-query';
import { useNavigate, useRouter } from '@tanstack/react-router';
import { useEffect } from 'react';
import { useTranslation } from 'react-i18next';

import { currentLanguage } from '../i18n/i18n';
import { log } from '../platform/diagnostics';
import { renderText } from '../shell/text';
import { ScreenHeader, useGoBack } from '../ui/ScreenHeader';
import { type AppNotification, fullEnglishDate, isRoutePath, isUnread, localizedText, notificationActions, notificationTitle } from './notification';
import { markRead, notificationsQuery, refreshNotifications } from './notifications-api';
import './notifications.css';

// Notifications being marked read: one request each, even when the screen
// is drawn again before the answer and the refreshed list arrive.
const marking = new Set<string>();

function useMarkRead(notification: AppNotification | undefined) {
  const queryClient = useQueryClient();
  useEffect(() => {
    if (!notification || !isUnread(notification)) return;
    const id = String(notification.id);
    if (marking.has(id)) return;
    marking.add(id);
    markRead(notification.id, { quiet: true }).then(
      (response) => {
        if (response.data?.success === true) void refreshNotifications(queryClient).finally(() => marking.delete(id));
        else marking.delete(id);
      },
      (error) => {
        marking.delete(id);
        log.warn('[notification read]', error);
      },
    );
  }, [notification, queryClient]);
}

export function NotificationDetail({ id }: { id: string }) {
  const { t } = useTranslation();
  const router = useRouter();
  const navigate = useNavigate();
  const list = useInfiniteQuery(notificationsQuery);
  const notification = list.data?.pages.flatMap((page) => page.items).find((item) => String(item.id) === id);
  useMarkRead(notification);
  const language = currentLanguage();
  const routePaths = Object.keys(router.routesByPath);

  const back = useGoBack('/notifications');

  let content;
  if (!notification) {
    content = list.isPending ? <span className="spinner" role="status" aria-label={t('common.loading')} /> : <p>{t('notifications.not_found')}</p>;
  } else {
    const body = localizedText(notification.body, language);
    content = (
      <article className="notification-detail">
        <h2>{renderText(t, notificationTitle(notification, language))}</h2>
        <p className="muted">{fullEnglishDate(notification.created_at)}</p>
        <p className="notification-text">{body || t('notifications.no_details')}</p>
        <div className="notification-actions">
          {notificationActions(notification, language, (path) => isRoutePath(path, routePaths)).map((action) =>
            action.kind === 'route' ? (
              <button key="route" type="button" className="button" onClick={() => void navigate({ to: action.destination, replace: true })}>
                {renderText(t, action.label)}
              </button>
            ) : (
              <a key="link" className="button ghost" href={action.destination} target="_blank" rel="noopener noreferrer">
                {renderText(t, action.label)}
              </a>
            ),
          )}
        </div>
      </article>
    );
  }
  return (
    <main className="screen notifications">
      <ScreenHeader title={t('notifications.detail_title')} onBack={back} />
      {content}
    </main>
  );
}
