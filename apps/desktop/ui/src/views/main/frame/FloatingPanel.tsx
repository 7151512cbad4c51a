// A panel that floats over the page, dragged by its head and resized from its corner; it reopens where
// and how large it last was for as long as the window lives.
import type { ComponentChildren } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { useFrame } from './context';

export interface FloatingPanelProps {
  id: string;
  title: string;
  onClose(): void;
  onDetach?: () => void;
  footer?: ComponentChildren;
  width?: number;
  defaultPos: { x: number; y: number };
  children?: ComponentChildren;
}

const clamp = (value: number, low: number, high: number) => Math.max(low, Math.min(high, value));

/** Where a drag places the panel: at least 8 px in, the left edge at most width − 80, the top height − 60. */
export function dragPlace(pointerX: number, pointerY: number, offset: { x: number; y: number }, view: { w: number; h: number }) {
  return { x: clamp(pointerX - offset.x, 8, view.w - 80), y: clamp(pointerY - offset.y, 8, view.h - 60) };
}

export function FloatingPanel({ id, title, onClose, onDetach, footer, width = 340, defaultPos, children }: FloatingPanelProps) {
  const frame = useFrame();
  const [place, setPlace] = useState(() => frame.panelPlaces.get(id) ?? defaultPos);
  const [dragging, setDragging] = useState(false);
  const drag = useRef<{ x: number; y: number } | null>(null);
  const panel = useRef<HTMLDivElement>(null);
  const [size] = useState(() => frame.panelSizes.get(id));

  useEffect(() => {
    const element = panel.current;
    if (!element || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => {
      frame.panelSizes.set(id, { w: element.offsetWidth, h: element.offsetHeight });
    });
    observer.observe(element);
    return () => observer.disconnect();
  }, [frame, id]);

  // Pointer listeners go on the head directly: the drag needs only the standard pointer events.
  const head = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const element = head.current;
    if (!element) return;
    const down = (event: PointerEvent) => {
      if ((event.target as Element | null)?.closest('button')) return;
      const box = panel.current?.getBoundingClientRect();
      if (!box) return;
      drag.current = { x: event.clientX - box.left, y: event.clientY - box.top };
      if (event.pointerId !== undefined) element.setPointerCapture?.(event.pointerId);
    };
    const move = (event: PointerEvent) => {
      const offset = drag.current;
      if (!offset) return;
      setDragging(true);
      const next = dragPlace(event.clientX, event.clientY, offset, { w: window.innerWidth, h: window.innerHeight });
      frame.panelPlaces.set(id, next);
      setPlace(next);
    };
    const end = () => {
      drag.current = null;
      setDragging(false);
    };
    const listeners: Array<[string, (event: PointerEvent) => void]> = [
      ['pointerdown', down], ['pointermove', move], ['pointerup', end], ['pointercancel', end],
    ];
    for (const [type, listener] of listeners) element.addEventListener(type, listener as EventListener);
    return () => {
      for (const [type, listener] of listeners) element.removeEventListener(type, listener as EventListener);
    };
  }, [frame, id]);

  return (
    <div ref={panel} class={'ql-fpanel' + (dragging ? ' dragging' : '')} role="dialog" aria-label={title} data-panel={id}
      style={{ left: `${place.x}px`, top: `${place.y}px`, width: `${size?.w ?? width}px`, ...(size ? { height: `${size.h}px` } : {}) }}>
      <div class="ql-fpanel-head" ref={head}>
        <strong>{title}</strong>
        {onDetach && (
          <button type="button" class="ql-fpanel-act" title="Detach into an always-on-top window"
            aria-label="Detach into an always-on-top window" onClick={onDetach}>
            ⇱
          </button>
        )}
        <button type="button" class="ql-fpanel-act ql-fpanel-close" title="Close" aria-label="Close" onClick={onClose}>
          ✕
        </button>
      </div>
      <div class="ql-fpanel-body">{children}</div>
      {footer !== undefined && <div class="ql-fpanel-foot">{footer}</div>}
    </div>
  );
}
