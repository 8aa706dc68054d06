import { createFileRoute, redirect } from '@tanstack/react-router';

// The developer gallery is not part of the desktop build.
export const Route = createFileRoute('/_app/settings/dev-dialogs')({
  beforeLoad: () => {
    throw redirect({ to: '/settings' });
  },
});
