// The line icons of the pages: one set, stroke 1.6 with round ends, 18 px
// unless a size is given.
import {
  Check, ChevronDown, ChevronLeft, ChevronRight, Clock, Ellipsis, FileText, GripVertical, House, BookOpen,
  ChartColumn, CircleQuestionMark, MessageCircle, Mic, Moon, Pause, Pen, Play, Search, SlidersHorizontal, Sun,
  Trash2, TriangleAlert, User, X,
} from "lucide-preact";

const shapes = {
  home: House, clock: Clock, microphone: Mic, chart: ChartColumn, book: BookOpen, document: FileText,
  help: CircleQuestionMark, speech: MessageCircle, sliders: SlidersHorizontal, sun: Sun, moon: Moon, person: User,
  warning: TriangleAlert, search: Search, play: Play, pause: Pause, more: Ellipsis, pen: Pen, bin: Trash2,
  grip: GripVertical, cross: X, chevronRight: ChevronRight, chevronLeft: ChevronLeft, chevronDown: ChevronDown,
  check: Check,
} as const;

export type IconName = keyof typeof shapes;

export function Icon({ name, size = 18, class: className }: { name: IconName; size?: number; class?: string }) {
  const Shape = shapes[name];
  return <Shape size={size} strokeWidth={1.6} class={className} aria-hidden="true" />;
}
