import { useNavigate } from '@tanstack/react-router';
import { useEffect } from 'react';

import { useAuthStore } from '../stores/auth-store';

// Sends a signed-in screen to /login once the session ends (a sign-out, or
// a 401 for the current token).
export function useSignedOutRedirect(): void {
  const signedIn = useAuthStore((s) => s.isAuthenticated);
  const navigate = useNavigate();
  useEffect(() => {
    if (!signedIn) void navigate({ to: '/login', replace: true });
  }, [signedIn, navigate]);
}
