// The first screen until the application frame takes over: the product name and, inside the
// desktop shell, the processor count the back end reports.
import { useEffect, useState } from "react";

import { inDesktop, invoke } from "./bridge";

export function Root() {
  const [cpus, setCpus] = useState<number | null>(null);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    if (!inDesktop()) return;
    let wanted = true;
    invoke<number>("cpu_count").then(
      (n) => wanted && setCpus(n),
      (e: Error) => wanted && setError(e.message),
    );
    return () => {
      wanted = false;
    };
  }, []);

  return (
    <main className="kav-root">
      <h1>Kavrel</h1>
      {cpus !== null && (
        <p>
          <span data-testid="cpu-count">{cpus}</span> processors available
        </p>
      )}
      {error !== null && <p role="alert">{error}</p>}
    </main>
  );
}
