// The Guide page: the tutorial chapters, the command reference and what to check when commands do not land.
import { CheatSheet } from '../../../lib/CheatSheet';
import { useSlots } from './context';
import { PageShell } from './PageShell';

export const LANDING_TIPS = [
  'Watch the dots next to the listen button: flat means no audio is arriving (mic permission, input device, or a muted mic); moving but never taking the accent means it hears the room but not speech.',
  'The HUD’s “heard” line shows exactly what the engine recognized last. If it misheard “quill”, slow down slightly; a toast always appears for a recognized command, even a failed one.',
  'Still stuck? Type the same command in the bottom bar. If it works typed, the issue is recognition, not the command.',
];

export function GuidePage() {
  const { guideChapters: Chapters } = useSlots();
  return (
    <PageShell title="Guide" sub="Guided missions, the command reference, and what to check when something misbehaves."
      maxWidth={760}>
      <section class="ql-guide-sect">
        <h2 class="ql-sect-h">Tutorials</h2>
        {Chapters && <Chapters />}
      </section>
      <section class="ql-guide-sect">
        <h2 class="ql-sect-h">Commands</h2>
        <CheatSheet wide />
      </section>
      <section class="ql-guide-sect">
        <h2 class="ql-sect-h">If commands are not landing</h2>
        {LANDING_TIPS.map((tip) => (
          <p class="ql-guide-tip" key={tip}>
            {tip}
          </p>
        ))}
      </section>
    </PageShell>
  );
}
