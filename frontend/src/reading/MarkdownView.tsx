import Markdown, { type Components } from "react-markdown";
import remarkGfm from "remark-gfm";
import { imageSource, safeUrl } from "./markdown";

type Node = { type: string; value?: string; children?: Node[] };

// Raw HTML in a task is shown as the text it is, never interpreted.
function htmlAsText() {
  const walk = (node: Node) => {
    if (node.type === "html") node.type = "text";
    node.children?.forEach(walk);
  };
  return walk;
}

const PLUGINS = [remarkGfm, htmlAsText];

/** A task's Markdown: images from the task's folder through the asset
 * scheme, other URLs filtered, links opened by `openLink` on every button. */
export function MarkdownView({ source, folder, openLink }: { source: string; folder: string | null; openLink: (url: string) => void }) {
  const components: Components = {
    a: ({ node: _node, href, ...rest }) => {
      const take = (event: React.MouseEvent) => {
        if (href?.startsWith("#")) return;
        event.preventDefault();
        if (href) openLink(href);
      };
      return <a {...rest} href={href} onClick={take} onAuxClick={take} onContextMenu={(event) => event.preventDefault()} />;
    },
  };
  return (
    <div className="ve-prose max-w-none text-(--ve-fg)">
      <Markdown
        remarkPlugins={PLUGINS}
        components={components}
        urlTransform={(url, key) => (key === "src" ? imageSource(url, folder) : safeUrl(url))}
      >
        {source}
      </Markdown>
    </div>
  );
}
