import { openRoute } from '../shell/navigation';
import { useAuthStore } from '../stores/auth-store';

// Stores the token, becomes signed in and opens the home screen.
export function signInWithToken(token: string): void {
  useAuthStore.getState().signInWithToken(token);
  openRoute('/', { replace: true });
}
