import { createFileRoute } from '@tanstack/react-router';

import { DevicesScreen } from '../../devices/DevicesScreen';

export const Route = createFileRoute('/_app/sessions')({
  component: DevicesScreen,
});
