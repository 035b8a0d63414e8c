#pragma once

// Trees for the tree panes: nodes with a label (or none), images and one
// shared pick processor that marks the picked nodes selected, as the
// mediators' processors do, and counts its runs.

#include "EnsembleViewer/ui/framework/UiFramework.h"

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace KVTTest {

struct TreePicks : OvUiFramework::OvUiPickProcessor {
    bool processPicks() override
    {
        ++runs;
        for (OvUiFramework::OvUiTreeNode* node : nodes) {
            const bool picked = std::find(picks.begin(), picks.end(), node) != picks.end();
            node->flags() = picked ? node->flags() | 2u : node->flags() & ~2u;
        }
        return true;
    }
    bool processContextPicks() override
    {
        ++contextRuns;
        return contextAnswer;
    }
    std::list<OvUiFramework::OvUiPickable*>& pickSet() override { return picks; }

    std::list<OvUiFramework::OvUiPickable*> picks;
    std::vector<OvUiFramework::OvUiTreeNode*> nodes;
    int runs = 0;
    int contextRuns = 0;
    bool contextAnswer = false;
};

struct TreeNode : OvUiFramework::OvUiTreeNode {
    TreeNode(TreePicks* processor, const wchar_t* text) : processor(processor), hasLabel(text != nullptr)
    {
        if (text != nullptr)
            this->text = text;
        if (processor != nullptr)
            processor->nodes.push_back(this);
    }
    OvUiFramework::OvUiPickProcessor* pickProcessor() override { return processor; }
    OvUiFramework::OvUiBitmap* image(std::uint32_t index) override
    {
        return index < images.size() ? images[index] : nullptr;
    }
    const wchar_t* label() override { return hasLabel ? text.c_str() : nullptr; }

    TreePicks* processor;
    bool hasLabel;
    std::wstring text;
    std::vector<OvUiFramework::OvUiBitmap*> images;
};

// A child appended to `parent` (expanded when it gets children later),
// marked the last child; its elder sibling loses the mark.
inline TreeNode* AddChild(OvUiFramework::OvUiTreeNode* parent, TreePicks* processor, const wchar_t* text)
{
    auto* node = new TreeNode(processor, text);
    node->parent() = parent;
    auto& children = parent->children();
    if (!children.empty())
        children.back()->flags() &= ~8u;
    children.push_back(node);
    node->flags() |= 8u;
    parent->flags() |= 1u;
    return node;
}

// The labels of the picked, selected nodes, each once.
inline std::set<std::wstring> SelectedLabels(const TreePicks& processor)
{
    std::set<std::wstring> out;
    for (auto* node : processor.nodes)
        if ((node->flags() & 2u) != 0)
            out.insert(static_cast<TreeNode*>(node)->text);
    return out;
}

// The markups tree: root, sections A and B, markups a1, a2 and b1.
struct MarkupsTree {
    MarkupsTree()
    {
        root = new TreeNode(&picks, L"root");
        a = AddChild(root, &picks, L"Section A");
        a1 = AddChild(a, &picks, L"Markup one");
        a2 = AddChild(a, &picks, L"Markup two");
        b = AddChild(root, &picks, L"Section B");
        b1 = AddChild(b, &picks, L"Markup three");
    }
    ~MarkupsTree() { OvUiFramework::OvUiTreeNode::destroy(root); }
    MarkupsTree(const MarkupsTree&) = delete;
    MarkupsTree& operator=(const MarkupsTree&) = delete;

    TreePicks picks;
    TreeNode* root;
    TreeNode *a, *a1, *a2, *b, *b1;
};

} // namespace KVTTest
