// Round avatars of models and assistants (an image or a coloured initial) and the card that tells
// who an assistant is when its avatar is hovered.

import { HoverCard } from "radix-ui";
import type { ReactNode } from "react";
import { DEFAULT_AVATAR_BG } from "@/lib/contacts";
import { modelLogo, type Logo } from "@/lib/logos";
import type { Assistant, Model } from "@/lib/types";
import { cn } from "@/lib/utils";

/** A vendor's mark; marks drawn in black are inverted on the dark theme so they stay visible. */
export function LogoImage({ logo, size, className }: { logo: Logo; size: number; className?: string }) {
  return (
    <img
      src={logo.src}
      alt=""
      style={{ width: `${size * 4}px`, height: `${size * 4}px` }}
      className={cn("shrink-0 object-contain", logo.mono && "dark:invert", className)}
      data-logo={logo.key}
    />
  );
}

/**
 * An image, a vendor's mark, or the first letter of `name` on `bg`: a colour when it starts with
 * "#", else the name of a style class (the library's palette stores either).
 */
export function Avatar({
  name,
  bg,
  image,
  logo,
  size = 8,
}: {
  name: string;
  bg?: string | null;
  image?: string | null;
  logo?: Logo | null;
  size?: number;
}) {
  const style = { width: `${size * 4}px`, height: `${size * 4}px` };
  if (image) return <img src={image} alt="" style={style} className="shrink-0 rounded-full object-cover" />;
  if (logo) return <LogoImage logo={logo} size={size} />;
  const colour = bg?.startsWith("#") ? bg : undefined;
  const styleClass = bg && !colour ? bg : undefined;
  return (
    <span
      style={{ ...style, backgroundColor: colour }}
      className={cn(
        "flex shrink-0 items-center justify-center rounded-full text-xs font-semibold",
        bg ? "text-white" : "bg-muted text-muted-foreground",
        styleClass,
      )}
      aria-hidden
      data-avatar={image ? "image" : "text"}
    >
      {Array.from(name)[0]?.toUpperCase() ?? "?"}
    </span>
  );
}

/** A model shows its family's mark, else its initial. */
export function modelAvatar(m: Pick<Model, "name" | "model_id">) {
  return { name: m.name, logo: modelLogo(m) };
}

export function assistantAvatar(a: Assistant) {
  return {
    name: a.avatar_text || a.name,
    bg: a.avatar_bg || DEFAULT_AVATAR_BG,
    image: a.avatar_type === "image" ? a.avatar_image_url || a.avatar_image_path : null,
  };
}

/** Wraps `children` so that hovering them shows the assistant's name, role, description and model. */
export function AssistantHoverCard({
  assistant,
  model,
  children,
}: {
  assistant: Assistant;
  model: Model | undefined;
  children: ReactNode;
}) {
  return (
    <HoverCard.Root openDelay={300}>
      <HoverCard.Trigger asChild>
        <span className="inline-flex shrink-0">{children}</span>
      </HoverCard.Trigger>
      <HoverCard.Portal>
        <HoverCard.Content
          side="top"
          align="start"
          sideOffset={6}
          className="z-50 flex w-64 gap-3 rounded-md border bg-popover p-3 text-sm text-popover-foreground shadow-md"
          data-assistant-card={assistant.id}
        >
          <Avatar {...assistantAvatar(assistant)} size={10} />
          <div className="min-w-0 flex-1 space-y-1">
            <p className="font-semibold">{assistant.name}</p>
            {assistant.role && <p className="text-xs text-muted-foreground">{assistant.role}</p>}
            {assistant.description && <p className="text-xs">{assistant.description}</p>}
            {model && (
              <p className="text-xs text-muted-foreground">
                {model.name} <span className="font-mono">({model.model_id})</span>
              </p>
            )}
          </div>
        </HoverCard.Content>
      </HoverCard.Portal>
    </HoverCard.Root>
  );
}
