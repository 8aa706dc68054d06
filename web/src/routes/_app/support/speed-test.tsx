import { createFileRoute } from '@tanstack/react-router';

import { SpeedTestScreen } from '../../../speed-test/SpeedTestScreen';

export const Route = createFileRoute('/_app/support/speed-test')({
  component: SpeedTestScreen,
});
